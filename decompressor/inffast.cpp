// inffast.cpp: the fast code decoder: a 64-bit bit buffer refilled eight
// bytes at a time, literals first, matches copied in wide pieces.
#include "inffast.h"

#include <cstring>

#include "infutil.h"

namespace qelt::engine {

namespace {

inline void copy8(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 8); }
inline void copy16(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 16); }

// Copies a match of `length` (3 to 258) bytes from `distance` bytes back,
// writing exactly `length` bytes: the bytes after the match are history of a
// window that has gone round, so nothing may be written past it.  Wide pieces
// are used only where every source byte of a piece is written before it is
// read, which the distance guarantees; the last piece is placed to end on the
// match's last byte and rewrites bytes that already hold their values.
inline void copy_match(uint8_t *out, uint32_t distance, uint32_t length) {
    const uint8_t *from = out - distance;
    if (distance >= 16 && length >= 16) {
        uint8_t *end = out + length;
        do {
            copy16(out, from);
            out += 16;
            from += 16;
        } while (end - out >= 16);
        if (out != end) copy16(end - 16, end - 16 - distance);
    } else if (distance >= 8 && length >= 8) {
        uint8_t *end = out + length;
        do {
            copy8(out, from);
            out += 8;
            from += 8;
        } while (end - out >= 8);
        if (out != end) copy8(end - 8, end - 8 - distance);
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else if (distance >= length) {
        std::memcpy(out, from, length);
    } else {
        for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
    }
}

}  // namespace

int inflate_fast(uint32_t literal_bits, uint32_t distance_bits, const decode_entry *literal_table,
                 const decode_entry *distance_table, block_decoder_state *s, codec_stream *z) {
    const uint8_t *in = z->input_next;
    const uint8_t *const in_end = in + z->input_available;
    uint32_t bit_count = s->bit_count;
    uint64_t bits = s->bit_buffer & (bit_count >= 32 ? 0xffffffffu : (1u << bit_count) - 1);
    uint8_t *out = s->write_pos;
    uint8_t *const out_end = out + window_room(s, out);
    uint8_t *const window_start = s->window_start;
    const uint64_t literal_mask = inflate_mask[literal_bits];
    const uint64_t distance_mask = inflate_mask[distance_bits];
    int r = RESULT_OK;

    // One symbol takes at most 48 bits (a 15-bit length code with 5 extra
    // bits, a 15-bit distance code with 13), so with at least 80 bits between
    // the buffer and the input no refill can come up short, and with 258
    // bytes of room no match can overrun the window.
    while (out_end - out >= 258 && (in_end - in) * 8 + bit_count >= 80) {
        if (in_end - in >= 8) {
            bits |= load64(in) << bit_count;
            in += (63 - bit_count) >> 3;
            bit_count |= 56;
        } else {
            while (bit_count <= 56 && in < in_end) {
                bits |= static_cast<uint64_t>(*in++) << bit_count;
                bit_count += 8;
            }
        }
        const decode_entry *e = literal_table + (bits & literal_mask);
        uint32_t op = e->operation;
        if (op == ENTRY_LITERAL) {
            bits >>= e->drop_bits;
            bit_count -= e->drop_bits;
            *out++ = static_cast<uint8_t>(e->value.number);
            continue;
        }
        while (!(op & ENTRY_BASE)) {
            if (op & ENTRY_NOT_LINK) {
                bits >>= e->drop_bits;
                bit_count -= e->drop_bits;
                if (op & ENTRY_END_OF_BLOCK) {
                    r = RESULT_STREAM_END;
                } else {
                    z->message = "invalid literal/length code";
                    r = RESULT_DATA_ERROR;
                }
                goto finish;
            }
            bits >>= e->drop_bits;
            bit_count -= e->drop_bits;
            e = e->value.table + (bits & inflate_mask[op]);
            op = e->operation;
            if (op == ENTRY_LITERAL) break;
        }
        if (op == ENTRY_LITERAL) {
            bits >>= e->drop_bits;
            bit_count -= e->drop_bits;
            *out++ = static_cast<uint8_t>(e->value.number);
            continue;
        }
        {
            bits >>= e->drop_bits;
            bit_count -= e->drop_bits;
            uint32_t extra = op & 15;
            uint32_t length = e->value.number + static_cast<uint32_t>(bits & inflate_mask[extra]);
            bits >>= extra;
            bit_count -= extra;

            e = distance_table + (bits & distance_mask);
            op = e->operation;
            while (!(op & ENTRY_BASE)) {
                if (op & ENTRY_NOT_LINK) {
                    bits >>= e->drop_bits;
                    bit_count -= e->drop_bits;
                    z->message = "invalid distance code";
                    r = RESULT_DATA_ERROR;
                    goto finish;
                }
                bits >>= e->drop_bits;
                bit_count -= e->drop_bits;
                e = e->value.table + (bits & inflate_mask[op]);
                op = e->operation;
            }
            bits >>= e->drop_bits;
            bit_count -= e->drop_bits;
            extra = op & 15;
            uint32_t distance = e->value.number + static_cast<uint32_t>(bits & inflate_mask[extra]);
            bits >>= extra;
            bit_count -= extra;

            uint32_t behind = static_cast<uint32_t>(out - window_start);
            if (distance <= behind) {
                copy_match(out, distance, length);
                out += length;
            } else {
                if (!distance_has_source(s, out, distance)) {
                    z->message = message_distance_too_far;
                    r = RESULT_DATA_ERROR;
                    goto finish;
                }
                // The history wraps: the first bytes come from the end of the window.
                uint32_t from_end = distance - behind;
                const uint8_t *from = s->window_end - from_end;
                uint32_t first = length < from_end ? length : from_end;
                std::memmove(out, from, first);
                out += first;
                length -= first;
                if (length != 0) {
                    for (uint32_t i = 0; i < length; ++i) out[i] = window_start[i];
                    out += length;
                }
            }
        }
    }

finish:
    // Whole bytes pulled but not used go back to the input.
    in -= bit_count >> 3;
    bit_count &= 7;
    s->bit_buffer = static_cast<uint32_t>(bits) & ((1u << bit_count) - 1);
    s->bit_count = bit_count;
    z->input_total += static_cast<uint32_t>(in - z->input_next);
    z->input_available = static_cast<uint32_t>(in_end - in);
    z->input_next = in;
    s->write_pos = out;
    return r;
}

}  // namespace qelt::engine
