// inffast.cpp: the fast code decoder: a 64-bit bit buffer refilled eight
// bytes at a time, up to three literals per refill, matches copied in wide
// pieces.
#include "inffast.h"

#include <cstring>

#include "infutil.h"

namespace qelt::engine {

namespace {

// Bytes past a match that a wide copy may write before putting them back.
constexpr uint32_t copy_overrun = 16;

inline void copy8(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 8); }
inline void copy16(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 16); }

// Copies a match of `length` bytes from `distance` bytes back, the source
// lying wholly inside the window below `out`.  The wide pieces run up to 15
// bytes past the match; those bytes are history of a window that has gone
// round (the oldest bytes), so they are saved first and put back.  A piece is
// wide only where the distance makes every byte it reads already written.
inline void copy_match(uint8_t *out, uint32_t distance, uint32_t length) {
    const uint8_t *from = out - distance;
    uint8_t *const end = out + length;
    uint8_t saved[copy_overrun];
    std::memcpy(saved, end, copy_overrun);
    if (distance >= 16) {
        do {
            copy16(out, from);
            out += 16;
            from += 16;
        } while (out < end);
    } else if (distance >= 8) {
        do {
            copy8(out, from);
            out += 8;
            from += 8;
        } while (out < end);
    } else if (distance == 1) {
        uint64_t pattern = 0x0101010101010101ull * *from;
        do {
            std::memcpy(out, &pattern, 8);
            out += 8;
        } while (out < end);
    } else {
        do *out++ = *from++;
        while (out < end);
    }
    std::memcpy(end, saved, copy_overrun);
}

inline uint64_t low_bits(uint64_t bits, uint32_t n) { return bits & ((uint64_t{1} << n) - 1); }

}  // namespace

int inflate_fast(uint32_t literal_bits, uint32_t distance_bits, const decode_entry *literal_table,
                 const decode_entry *distance_table, block_decoder_state *s, codec_stream *z) {
    const uint8_t *in = z->input_next;
    const uint8_t *const in_end = in + z->input_available;
    uint32_t bit_count = s->bit_count;
    uint64_t bits = low_bits(s->bit_buffer, bit_count);
    uint8_t *out = s->write_pos;
    uint8_t *const out_end = out + window_room(s, out);
    uint8_t *const window_start = s->window_start;
    const uint64_t literal_mask = inflate_mask[literal_bits];
    const uint64_t distance_mask = inflate_mask[distance_bits];
    int r = RESULT_OK;

    // Each iteration refills at most twice, reading 8 bytes each time and
    // moving on at most 7, so 16 input bytes keep every read inside the input;
    // it writes at most 258 bytes and a copy runs 16 past them, so 274 bytes of
    // room keep every write inside the window and clear of undelivered bytes.
    // A refill leaves at least 56 bits: three literals (15 bits at most each),
    // or a length and distance with their extra bits (48 bits at most).
    // The step-by-step decoder finishes what this loop leaves.
    const uint8_t *const in_limit = z->input_available >= 16 ? in_end - 15 : in;
    uint8_t *const out_limit = out_end - out >= 274 ? out_end - 273 : out;
    auto refill = [&] {
        bits |= load64(in) << bit_count;
        in += (63 - bit_count) >> 3;
        bit_count |= 56;
    };
    auto consume = [&](uint32_t n) {
        bits >>= n;
        bit_count -= n;
    };

    while (in < in_limit && out < out_limit) {
        refill();
        const decode_entry *e = literal_table + (bits & literal_mask);
        uint32_t op = e->operation;
        if (op == ENTRY_LITERAL) {
            consume(e->drop_bits);
            *out++ = static_cast<uint8_t>(e->value.number);
            e = literal_table + (bits & literal_mask);
            op = e->operation;
            if (op == ENTRY_LITERAL) {
                consume(e->drop_bits);
                *out++ = static_cast<uint8_t>(e->value.number);
                e = literal_table + (bits & literal_mask);
                op = e->operation;
                if (op == ENTRY_LITERAL) {
                    consume(e->drop_bits);
                    *out++ = static_cast<uint8_t>(e->value.number);
                    continue;
                }
            }
            refill();
        }
        // Links into sub-tables, until a length base, a literal, the end of
        // the block or an invalid code.
        while (!(op & ENTRY_BASE)) {
            if (op == ENTRY_LITERAL) break;
            if (op & ENTRY_NOT_LINK) {
                consume(e->drop_bits);
                if (op & ENTRY_END_OF_BLOCK) {
                    r = RESULT_STREAM_END;
                } else {
                    z->message = "invalid literal/length code";
                    r = RESULT_DATA_ERROR;
                }
                goto finish;
            }
            consume(e->drop_bits);
            e = e->value.table + (bits & inflate_mask[op]);
            op = e->operation;
        }
        if (op == ENTRY_LITERAL) {
            consume(e->drop_bits);
            *out++ = static_cast<uint8_t>(e->value.number);
            continue;
        }

        consume(e->drop_bits);
        uint32_t length = e->value.number + static_cast<uint32_t>(low_bits(bits, op & 15));
        consume(op & 15);

        e = distance_table + (bits & distance_mask);
        op = e->operation;
        while (!(op & ENTRY_BASE)) {
            consume(e->drop_bits);
            if (op & ENTRY_NOT_LINK) {
                z->message = "invalid distance code";
                r = RESULT_DATA_ERROR;
                goto finish;
            }
            e = e->value.table + (bits & inflate_mask[op]);
            op = e->operation;
        }
        consume(e->drop_bits);
        uint32_t distance = e->value.number + static_cast<uint32_t>(low_bits(bits, op & 15));
        consume(op & 15);

        if (distance <= static_cast<uint32_t>(out - window_start)) {
            copy_match(out, distance, length);
            out += length;
            continue;
        }
        if (!distance_has_source(s, out, distance)) {
            z->message = message_distance_too_far;
            r = RESULT_DATA_ERROR;
            goto finish;
        }
        // The history wraps: the first bytes come from the end of the window,
        // which lies at or above `out`, the rest from its start.
        {
            uint32_t from_end = distance - static_cast<uint32_t>(out - window_start);
            uint32_t first = length < from_end ? length : from_end;
            std::memmove(out, s->window_end - from_end, first);
            for (uint32_t i = first; i < length; ++i) out[i] = window_start[i - first];
            out += length;
        }
    }

finish:
    // Whole bytes pulled but not used go back to the input.
    in -= bit_count >> 3;
    bit_count &= 7;
    s->bit_buffer = static_cast<uint32_t>(low_bits(bits, bit_count));
    s->bit_count = bit_count;
    z->input_total += static_cast<uint32_t>(in - z->input_next);
    z->input_available = static_cast<uint32_t>(in_end - in);
    z->input_next = in;
    s->write_pos = out;
    return r;
}

}  // namespace qelt::engine
