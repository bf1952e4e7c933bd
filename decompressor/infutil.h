// infutil.h: the conventions shared by the decoding routines: working copies
// of the bit input and window position, the room rule, and inflate_flush.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/unaligned.h"
#include "infblock.h"
#include "qelt.h"

namespace qelt::engine {

inline constexpr uint32_t inflate_mask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f,
                                              0x003f, 0x007f, 0x00ff, 0x01ff, 0x03ff, 0x07ff,
                                              0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};

inline constexpr char message_distance_too_far[] = "invalid distance too far back";

int inflate_flush(block_decoder_state *s, codec_stream *stream, int result);

// The room at write_pos: up to read_pos (one byte short, so that writing never
// catches up with undelivered bytes) or up to window_end.
inline uint32_t window_room(const block_decoder_state *s, const uint8_t *write_pos) {
    return static_cast<uint32_t>(write_pos < s->read_pos ? s->read_pos - write_pos - 1
                                                         : s->window_end - write_pos);
}

// The decoded bytes in the window not yet delivered, were write_pos at `write_pos`.
inline uint32_t pending_bytes(const block_decoder_state *s, const uint8_t *write_pos) {
    return static_cast<uint32_t>(write_pos >= s->read_pos ? write_pos - s->read_pos
                                                          : (s->window_end - s->read_pos) +
                                                                (write_pos - s->window_start));
}

// Whether a match `distance` bytes back from `write_pos` has a source: bytes
// decoded since the last reset (with a preset dictionary), never stale ones.
inline bool distance_has_source(const block_decoder_state *s, const uint8_t *write_pos,
                                uint32_t distance) {
    if (distance <= static_cast<uint32_t>(write_pos - s->window_start)) return true;
    return s->window_full && distance <= static_cast<uint32_t>(s->window_end - s->window_start);
}

// Working copies of the hot values of one decoding routine.
struct working_copies {
    const uint8_t *in;
    uint32_t in_left;
    uint32_t bits;
    uint32_t bit_count;
    uint8_t *out;
    uint32_t room;

    void load(const block_decoder_state *s, const codec_stream *stream) {
        in = stream->input_next;
        in_left = stream->input_available;
        bits = s->bit_buffer;
        bit_count = s->bit_count;
        out = s->write_pos;
        room = window_room(s, out);
    }
    // Writes everything back (input_total by the net bytes taken).
    void store(block_decoder_state *s, codec_stream *stream) const {
        s->bit_buffer = bits;
        s->bit_count = bit_count;
        stream->input_total += static_cast<uint32_t>(in - stream->input_next);
        stream->input_next = in;
        stream->input_available = in_left;
        s->write_pos = out;
    }
    int leave(block_decoder_state *s, codec_stream *stream, int result) const {
        store(s, stream);
        return inflate_flush(s, stream, result);
    }
    // Pulls one input byte; false when none is left.
    bool pull(int &result) {
        if (in_left == 0) return false;
        result = RESULT_OK;
        --in_left;
        bits |= static_cast<uint32_t>(*in++) << bit_count;
        bit_count += 8;
        return true;
    }
    bool need(uint32_t n, int &result) {
        while (bit_count < n)
            if (!pull(result)) return false;
        return true;
    }
    uint32_t peek(uint32_t n) const { return bits & inflate_mask[n]; }
    void drop(uint32_t n) {
        bits >>= n;
        bit_count -= n;
    }
    // Looks up the next code in `table`, pulling bytes until the entry's own
    // bits are present (a code needs no more bits than its own, so a stream
    // may end right after a short code).  False when input runs out.
    bool lookup(const decode_entry *table, uint32_t index_bits, decode_entry &entry, int &result) {
        for (;;) {
            entry = table[bits & inflate_mask[index_bits]];
            if (entry_needed_bits(entry) <= bit_count) return true;
            if (!pull(result)) return false;
        }
    }
    // The room rule: true when at least one byte may be written.
    bool make_room(block_decoder_state *s, codec_stream *stream, int &result) {
        if (room == 0) {
            wrap(s);
            if (room == 0) {
                s->write_pos = out;
                result = inflate_flush(s, stream, result);
                out = s->write_pos;
                room = window_room(s, out);
                wrap(s);
                if (room == 0) return false;
            }
        }
        result = RESULT_OK;
        return true;
    }
    void wrap(block_decoder_state *s) {
        if (room == 0 && out == s->window_end && s->read_pos != s->window_start) {
            out = s->window_start;
            s->window_full = 1;
            room = window_room(s, out);
        }
    }
    // The stages that end the block decoder and the code decoder alike:
    // delivering the window (the stage moves on to `done` once all of it is
    // delivered), done, broken, and a stage value that is none of these.
    template <typename Stage>
    int leave_at_end(Stage &stage, Stage draining, Stage done, Stage broken, block_decoder_state *s,
                     codec_stream *stream, int result) {
        if (stage == draining) {
            s->write_pos = out;
            result = inflate_flush(s, stream, result);
            out = s->write_pos;
            room = window_room(s, out);
            if (s->read_pos != s->write_pos) return leave(s, stream, result);
            stage = done;
        }
        if (stage == done) return leave(s, stream, RESULT_STREAM_END);
        if (stage == broken) return leave(s, stream, RESULT_DATA_ERROR);
        return leave(s, stream, RESULT_STREAM_ERROR);
    }
};

}  // namespace qelt::engine
