// deflate.h: the compressor's engine state, its phases and strategy outcomes,
// the level table's shape and the operations its modules share.
#pragma once

#include <cstdint>

#include "compressor/trees.h"
#include "frame/qutil.h"
#include "qelt.h"

namespace qelt::engine {

enum : int32_t { PHASE_INITIAL = 42, PHASE_BUSY = 113, PHASE_FINISHED = 666 };

enum strategy_outcome : int {
    OUTCOME_NEED_INPUT = 0,
    OUTCOME_BLOCK_ENDED = 1,
    OUTCOME_FINAL_PENDING = 2,
    OUTCOME_FINAL_WRITTEN = 3,
};

constexpr uint32_t MATCH_FLOOR = format::MIN_MATCH;
constexpr uint32_t MATCH_CEILING = format::MAX_MATCH;
constexpr uint32_t LOOKAHEAD_RESERVE = MATCH_CEILING + MATCH_FLOOR + 1;  // 262
constexpr uint32_t NO_POSITION = 0;
constexpr uint32_t FAR_MATCH_DISTANCE = 4096;
constexpr uint32_t STORED_BLOCK_LIMIT = 65535;

// What `raw_mode` says of the stream's wrapper.
enum : int32_t {
    WRAPPED_TRAILER_WRITTEN = -1,  // wrapped stream whose Adler-32 trailer is out
    WRAPPED = 0,                   // two-byte header, Adler-32 of the input, trailer
    RAW = 1,                       // bare DEFLATE data: no header, checksum or trailer
};

struct compressor_state {
    engine_tag tag;        // ENGINE_COMPRESSOR; first, as in every engine state
    codec_stream *stream;  // the owning record, set again by every deflate call
    int32_t phase;         // PHASE_INITIAL, PHASE_BUSY or PHASE_FINISHED
    uint8_t *pending_buffer;  // 4 x symbol_capacity bytes of block output
    uint8_t *pending_next;    // first pending byte not yet copied to the caller
    int32_t pending_count;    // pending bytes from pending_next on
    int32_t raw_mode;         // WRAPPED, RAW or WRAPPED_TRAILER_WRITTEN
    uint8_t data_kind;        // DATA_BINARY or DATA_TEXT once the first block is judged
    uint8_t method;           // METHOD_DEFLATE, as given at initialisation
    int32_t previous_flush;   // the last call's flush mode; -1 after running out of output

    // The sliding window and its hash chains.
    uint32_t window_span;         // 1 << the working window bits (9 to 15)
    uint32_t window_bits;         // as declared in the stream header (8 to 15)
    uint32_t window_mask;         // window_span - 1
    uint8_t *window_buffer;       // 2 x window_span bytes: history, then input ahead
    uint32_t window_buffer_size;  // 2 x window_span
    uint16_t *chain_links;        // per position (masked): the previous one of its hash
    uint16_t *hash_heads;         // per hash: the latest position, NO_POSITION if none
    uint32_t insert_hash;         // rolling hash of the two bytes at the next insertion
    uint32_t hash_table_size;     // 1 << hash_table_bits entries in hash_heads
    uint32_t hash_table_bits;     // memory level + 7
    uint32_t hash_table_mask;     // hash_table_size - 1
    uint32_t hash_shift_count;    // shift per rolled byte: three bytes fill the hash

    // The strategies' position in the window and their matches.
    int32_t block_origin;          // window position where the current block starts
    uint32_t match_len;            // length of the match found at current_pos
    uint32_t previous_match_pos;   // lazy routine: start of the match held back
    int32_t pending_literal;       // lazy routine: 1 while the byte before current_pos waits
    uint32_t current_pos;          // next window position to process
    uint32_t match_pos;            // start of the match found at current_pos
    uint32_t bytes_ahead;          // input bytes in the window from current_pos on
    uint32_t previous_match_len;   // lazy routine: length of the match held back
    uint32_t chain_limit;          // most candidates a search visits
    uint32_t lazy_limit;           // lazy: no search after a match this long; greedy: longest
                                   // match whose positions are all linked
    int32_t level;                 // 0 to 9
    int32_t strategy;              // STRATEGY_...
    uint32_t good_enough_length;   // lazy: after a match this long, a quarter of the chain
    int32_t stop_length;           // a search ends at a match this long

    // Huffman trees of the current block, and the tree builder's work space.
    tree_entry literal_tree[HEAP_SIZE];
    tree_entry distance_tree[2 * DISTANCE_CODES + 1];
    tree_entry bit_length_tree[2 * CODE_LENGTH_SYMBOLS + 1];
    tree_descriptor literal_descriptor;
    tree_descriptor distance_descriptor;
    tree_descriptor bit_length_descriptor;
    uint16_t length_counts[MAX_CODE_BITS + 1];  // codes per length of the tree being built
    int32_t build_heap[HEAP_SIZE];  // from heap_max_index on: the nodes by falling frequency
    int32_t heap_length;            // nodes left in the builder's heap (1 when done)
    int32_t heap_max_index;         // first index of the sorted nodes

    // The block's symbols, and what the block would cost in each form.
    uint8_t *literal_buffer;     // per symbol: the literal, or the match length - 3
    uint32_t symbol_capacity;    // 1 << (memory level + 6)
    uint32_t symbol_count;       // symbols recorded in the current block
    uint16_t *distance_buffer;   // per symbol: the match distance, 0 for a literal
    uint32_t optimal_bits;       // the block with its dynamic trees, header included
    uint32_t static_bits;        // the block with the fixed codes
    uint32_t compressed_bits;    // bits written so far (the block emitter's return value)
    uint32_t match_count;        // matches in the current block
    int32_t last_end_code_bits;  // length of the code of the last end of block written
    uint16_t bit_buffer;         // bits waiting for the pending output, first bit lowest
    int32_t bit_count;           // how many of them (0 to 16)

    // The one block that holds every buffer above (see deflateInit2_).
    uint8_t *buffer_block;
    // For each position, the link of its link: the chain two steps on.
    uint16_t *second_links;
    // For each position, the link of its second link: the chain three steps on.
    uint16_t *third_links;
    // Whether the lazy routine keeps the third links (levels 6 to 9, once a
    // stream has input enough; see compress_lazy).
    bool third_links_kept;
    // The leading bytes of window_buffer that hold what a zero-filled window
    // would hold after the same input, and, below window_span, the entries of
    // both link arrays that are defined (see define_window).
    uint32_t defined_bytes;
    // Whether every hash head has been cleared since the table was allocated.
    bool heads_cleared;
    // For each position, the link of its third link: the chain four steps
    // on, which the lazy routine keeps at levels 7 to 9 once it keeps the
    // third links; null for a stream set up at a lower level.
    uint16_t *fourth_links;
    // Whether the lazy routine keeps the fourth links; only while it keeps
    // the third ones too (see compress_lazy).
    bool fourth_links_kept;
};

// Farthest distance a match may have.
inline uint32_t window_reach(const compressor_state *s) {
    return s->window_span - LOOKAHEAD_RESERVE;
}

void drain_pending(codec_stream *stream);

// The block's symbol buffers and counts as a strategy routine holds them, in
// locals: stored back with `store` before anything else reads the state.
// Symbol stores may alias any state field, so a routine that went through
// the state would read its fields again after each of them.  The trees'
// counts are reached through the state, at fixed offsets from it, which
// keeps two registers free in the routines' loops.
struct symbol_tally {
    uint16_t *distances;
    uint8_t *values;
    uint32_t count;
    uint32_t matches;
    uint32_t last;     // the count at which the block must end
    bool estimating;   // whether the block may end early (levels 3 to 9)

    // `estimating` as the level says, or given by a routine that knows it.
    explicit symbol_tally(compressor_state *s) : symbol_tally(s, s->level > 2) {}
    symbol_tally(compressor_state *s, bool may_end_early)
        : distances(s->distance_buffer),
          values(s->literal_buffer),
          count(s->symbol_count),
          matches(s->match_count),
          last(s->symbol_capacity - 1),
          estimating(may_end_early) {}

    void store(compressor_state *s) const {
        s->symbol_count = count;
        s->match_count = matches;
    }

    // Records one literal (distance 0) or match (distance 1 to 32768, value
    // length - 3), with the window position `position` just after the
    // block's last byte so far; returns true when the block must end now.
    bool record(uint32_t distance, uint32_t value, compressor_state *s, uint32_t position) {
        distances[count] = uint16_t(distance);
        values[count] = uint8_t(value);
        ++count;
        if (distance == 0) {
            ++s->literal_tree[value].frequency_or_code;
        } else {
            ++matches;
            ++s->literal_tree[LITERALS + 1 + fixed.length_to_code[value]].frequency_or_code;
            ++s->distance_tree[distance_code_of(distance)].frequency_or_code;
        }
        // Every 4096 symbols, a block of few matches whose coded form looks
        // to be under half its input ends early.
        if (estimating && (count & 0xfff) == 0) {
            uint32_t estimate = count * 8;
            for (int c = 0; c < DISTANCE_CODES; ++c)
                estimate += uint32_t(s->distance_tree[c].frequency_or_code) *
                            uint32_t(5 + distance_extra_bits[c]);
            estimate >>= 3;
            uint32_t input = position - uint32_t(s->block_origin);
            if (matches < count / 2 && estimate < input / 2) return true;
        }
        return count == last;
    }
};

// Records one symbol through the state (see symbol_tally::record), for the
// block's current position current_pos.
inline bool _tr_tally(compressor_state *s, uint32_t distance, uint32_t value) {
    symbol_tally tally(s);
    bool end = tally.record(distance, value, s, s->current_pos);
    tally.store(s);
    return end;
}

}  // namespace qelt::engine
