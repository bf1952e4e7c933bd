// marker_decoder.h: the parallel reader's block decoder.  It decodes
// DEFLATE blocks from any block start without knowing the history before it:
// it writes 16-bit symbols, a byte as itself and a byte copied from the
// unknown history as a marker naming its place in that history, so that the
// markers can be replaced once the history is known.  Once the last 32 KiB
// it wrote hold no marker, nothing later can name the unknown history, and it
// goes on writing plain bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "parallel/bit_input.h"
#include "parallel/huffman_table.h"

namespace qelt::parallel {

// The history a block may reach back into.
inline constexpr uint32_t WINDOW_SIZE = 32768;
// Symbols 256 + i stand for byte i of the 32 KiB before the output's first
// symbol (i = 32767: the byte just before it).
inline constexpr uint16_t MARKER_BASE = 256;
// Room a decoder keeps free after its limit: the longest match, plus the
// overshoot of its copies in whole pieces (up to 15 symbols, or 31 bytes).
inline constexpr size_t OUTPUT_SLACK = 258 + 16;

// What a decoder writes into.  The output's positions 0 to `length` - 1 are
// 16-bit symbols at `symbols` until the decoder turns to bytes; from then on
// position j >= `marked` is the byte at `bytes`[j - `marked`], and the 32 KiB
// before `bytes` (or as much as the stream had) hold the bytes of the
// symbols before `marked`, which the byte decoder's copies read.  The buffer
// holds 2 x (limit + OUTPUT_SLACK) + WINDOW_SIZE bytes.
struct piece_output {
    uint16_t *symbols = nullptr;
    uint8_t *bytes = nullptr;  // null while the decoder writes symbols
    size_t length = 0;
    size_t marked = 0;  // positions written as symbols, once `bytes` is set
    size_t symbol_count() const { return bytes ? marked : length; }
};

// The buffer size, in 16-bit units, that a piece_output of `limit` needs.
inline constexpr size_t output_buffer_units(size_t limit) {
    return limit + OUTPUT_SLACK + WINDOW_SIZE / 2;
}

// The 32 KiB before a decoder's start, made known by another thread while
// it runs: `bytes` are written first, then `valid_for` names the start they
// are the history of.
struct history_handoff {
    std::atomic<uint64_t> valid_for{~uint64_t{0}};
    uint8_t bytes[WINDOW_SIZE];
};

// Why `marker_decoder::run` returned.
enum class decode_stop {
    boundary,     // a block starts at or after the stop position: `position()` is its start
    member_end,   // the last block of a stream ended: `position()` is just after its last bit
    output_full,  // the output reached its limit; `run` goes on from here when called again
    failed,       // the data is damaged, or not DEFLATE data at all
};

// How strictly a dynamic block header is judged.  Decoding accepts every
// code the single-threaded decoder accepts and nothing more; the search for
// block starts accepts only the complete codes that encoders write.
enum class header_rule { decode, search };

class marker_decoder {
  public:
    // Starts at a block header at `bit_position` of `data`.  `history` is the
    // number of bytes before the output's start that copies may reach: 32768
    // when the history exists but is not known, fewer near the start of a
    // stream, 0 at its start.
    void start(const uint8_t *data, size_t size, uint64_t bit_position, uint32_t history);

    // Decodes into `out` from position `out.length` on, until a block starts
    // at or after bit `stop`, the stream ends, or `out.length` reaches
    // `limit`.  References to bytes before `stream_start` (the first position
    // of this stream within `out`) become markers where the history allows,
    // and fail where it does not.
    decode_stop run(piece_output &out, size_t limit, uint64_t stop);

    // Starts inside a stored block (not the last) whose LEN field is at
    // byte `length_offset`, its header and LEN/NLEN taken; false when LEN
    // and NLEN do not agree.
    bool start_stored(const uint8_t *data, size_t size, size_t length_offset, uint32_t history);

    // After decode_stop::boundary: whether the block there is stored, not
    // the last, with LEN and NLEN that agree, and if so the byte offset of
    // its LEN field.
    bool boundary_is_stored(size_t &length_offset) const;

    // A new stream (the next gzip member) starts at a block header at
    // `bit_position`, at symbol `stream_start` of the output, with no history.
    void start_stream(uint64_t bit_position, size_t stream_start);

    // The output so far has been taken away: `run` goes on into a new
    // output, in which references before its start reach into `history`
    // bytes (as for `start`), written as symbols again.
    void go_on_in_new_output(uint32_t history);

    // Looks at `handoff` while writing symbols: once it holds the history of
    // the start named `start`, the decoder turns to bytes (until the next
    // start).
    void watch(const history_handoff *handoff, uint64_t start) {
        handoff_ = handoff;
        handoff_start_ = start;
    }

    uint64_t position() const { return input_.position(); }
    // The lowest history byte a marker names (WINDOW_SIZE when none does).
    uint32_t lowest_marker() const { return lowest_marker_; }

  private:
    enum class block { header, stored, codes };
    enum class codes_stop { block_end, output_full, failed, checkpoint };

    bool read_header();
    template <bool BYTES>
    codes_stop decode_codes(piece_output &out, size_t limit);
    codes_stop copy_stored(piece_output &out, size_t limit);
    // Turns `out` to bytes when nothing after its end can reach a marker;
    // otherwise sets the next output position at which to look again.
    void try_bytes(piece_output &out);

    bit_input input_;
    block state_ = block::header;
    bool last_block_ = false;
    uint32_t stored_left_ = 0;
    uint32_t history_ = 0;
    size_t stream_start_ = 0;
    uint32_t lowest_marker_ = WINDOW_SIZE;
    size_t check_at_ = 0;
    const history_handoff *handoff_ = nullptr;
    uint64_t handoff_start_ = 0;  // writing symbols: the position to look at turning to bytes
    const literal_table *literal_ = nullptr;
    const distance_table *distance_ = nullptr;
    literal_table dynamic_literal_;
    distance_table dynamic_distance_;
};

// Reads a dynamic block's tables (the 3 header bits already taken) from
// `in` into the two tables; false when `rule` rejects them.  Shared by the
// decoder and the search for block starts.
bool read_dynamic_tables(bit_input &in, literal_table &literal, distance_table &distance,
                         header_rule rule);

}  // namespace qelt::parallel
