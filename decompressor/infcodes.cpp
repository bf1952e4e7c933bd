// infcodes.cpp: the step-by-step code decoder, which handles the edges of the
// input and output buffers and hands the bulk to the fast decoder.
#include "infcodes.h"

#include <atomic>

#include "infblock.h"
#include "inffast.h"
#include "infutil.h"

namespace qelt::engine {

namespace {

// Decodes literals and matches while each one's bits are all in the input
// and it fits the room without the room rule, and leaves the steps the first
// symbol it cannot finish (a link, the end of the block, a bad code, a match
// whose source wraps, too little input or room).  The steps pull a byte only
// when the bits held are too few, so between symbols they hold fewer than 8
// bits, and where they stand follows from the bits decoded alone; this loop
// takes the rest of the input into a wide buffer as it goes and leaves with
// that same standing after the last symbol it wrote, from which the steps
// go on.
void decode_whole_symbols(block_decoder_state *s, const code_decoder_state *c, working_copies &w,
                          int &result) {
    if (w.bit_count >= 8) return;
    const decoding_tables *const tables = c->tables;
    constexpr uint64_t literal_mask = (1u << LITERAL_ROOT_BITS) - 1;
    constexpr uint64_t distance_mask = (1u << DISTANCE_ROOT_BITS) - 1;
    const uint8_t *in = w.in;
    const uint8_t *const end = w.in + w.in_left;
    uint64_t bits = w.bits;
    uint32_t count = w.bit_count;
    uint8_t *out = w.out;
    uint32_t room = w.room;
    bool wrote = false;
    for (;;) {
        // At least 56 bits, enough for any length and distance with their
        // extra bits, or all the input there is.
        if (end - in >= 8) {
            bits |= load64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count <= 56 && in < end) {
                bits |= uint64_t{*in++} << count;
                count += 8;
            }
        }
        decode_entry e = tables->literal[bits & literal_mask];
        if (entry_is_literal(e)) {
            if (entry_code_bits(e) > count || room == 0) break;
            bits >>= entry_code_bits(e);
            count -= entry_code_bits(e);
            *out++ = static_cast<uint8_t>(entry_literal(e));
            --room;
        } else {
            if ((e & ENTRY_EXCEPTIONAL) || entry_drop_bits(e) > count) break;
            const uint64_t after_code = bits >> entry_code_bits(e);
            const uint32_t length =
                entry_value(e) +
                static_cast<uint32_t>(after_code & inflate_mask[entry_extra_bits(e)]);
            const uint64_t rest = bits >> entry_drop_bits(e);
            const uint32_t rest_count = count - entry_drop_bits(e);
            e = tables->distance[rest & distance_mask];
            if ((e & ENTRY_EXCEPTIONAL) || entry_drop_bits(e) > rest_count) break;
            const uint32_t distance =
                entry_value(e) + static_cast<uint32_t>((rest >> entry_code_bits(e)) &
                                                       inflate_mask[entry_extra_bits(e)]);
            if (length > room || distance > static_cast<uint32_t>(out - s->window_start)) break;
            bits = rest >> entry_drop_bits(e);
            count = rest_count - entry_drop_bits(e);
            // Front to back, so that an overlapping match repeats its bytes;
            // in 8-byte pieces where the distance lets each read only bytes
            // already written, and nothing is written past the match.
            const uint8_t *from = out - distance;
            uint32_t i = 0;
            if (distance >= 8)
                for (; i + 8 <= length; i += 8) std::memcpy(out + i, from + i, 8);
            for (; i < length; ++i) out[i] = from[i];
            out += length;
            room -= length;
        }
        wrote = true;
    }
    if (!wrote) return;
    // A symbol left is consumed from nothing (its tests come first), so here
    // is where the steps would stand after the last one written: whole bytes
    // held go back to the input.
    w.in = in - (count >> 3);
    w.in_left = static_cast<uint32_t>(end - w.in);
    w.bit_count = count & 7;
    w.bits = static_cast<uint32_t>(bits & inflate_mask[w.bit_count]);
    w.out = out;
    w.room = room;
    result = RESULT_OK;
}

std::atomic<bool> whole_symbol_loop_allowed{true};

// What looking up the next code of a step found.
enum class lookup_outcome { need_input, followed_link, found };

// Looks up the next code in the step's current table and drops its bits.  A
// link is followed: its sub-table becomes the current table, whose lookup
// the step makes next.
lookup_outcome look_up_code(code_decoder_state *c, working_copies &w, const decode_entry *table,
                            decode_entry &entry, int &result) {
    if (!w.lookup(c->current_table, c->bits_wanted, entry, result))
        return lookup_outcome::need_input;
    if (entry & ENTRY_LINK) {
        w.drop(entry_drop_bits(entry));
        c->bits_wanted = entry_code_bits(entry);
        c->current_table = table + entry_value(entry);
        return lookup_outcome::followed_link;
    }
    w.drop(entry_code_bits(entry));
    return lookup_outcome::found;
}

}  // namespace

void allow_whole_symbol_loop(bool allowed) {
    whole_symbol_loop_allowed.store(allowed, std::memory_order_relaxed);
}

void inflate_codes_start(code_decoder_state *codes, const decoding_tables *tables) {
    *codes = code_decoder_state{};
    codes->step = STEP_ENTRY;
    codes->tables = tables;
}

int inflate_codes(block_decoder_state *s, codec_stream *stream, int result) {
    code_decoder_state *c = &s->code_decoder;
    working_copies w;
    w.load(s, stream);
    // Before anything but a direct run writes into the window, it takes in
    // what direct runs of this call delivered (write_pos and the room move).
    const auto catch_up = [&] {
        if (s->window_lag == 0) return;
        inflate_fast_catch_up(s, stream);
        w.out = s->write_pos;
        w.room = window_room(s, w.out);
    };
    for (;;) switch (c->step) {
            case STEP_ENTRY:
                // The fast decoder works down to the last byte of room, so
                // the room rule is applied for it first; it needs
                // FAST_MIN_INPUT bytes of input to run.
                if (w.in_left >= FAST_MIN_INPUT) {
                    // With ample output space the pending bytes go out now
                    // (they would by the end of this call anyway) and the
                    // fast decoder writes straight into the output.
                    bool direct =
                        s->window_end - s->window_start == DIRECT_WINDOW_SIZE &&
                        stream->output_available >= pending_bytes(s, w.out) &&
                        stream->output_available - pending_bytes(s, w.out) >= DIRECT_MIN_OUTPUT &&
                        direct_output_allowed();
                    if (!direct) catch_up();
                    if (!direct && w.room == 0 && !w.make_room(s, stream, result))
                        return w.leave(s, stream, result);
                    w.store(s, stream);
                    if (direct && s->read_pos != s->write_pos)
                        result = inflate_flush(s, stream, result);
                    result = direct ? inflate_fast_direct(c->tables, s, stream)
                                    : inflate_fast(c->tables, s, stream);
                    w.load(s, stream);
                    // At the end of the block the next block may go on
                    // straight into the output too.
                    if (result != RESULT_STREAM_END) catch_up();
                    if (result != RESULT_OK) {
                        c->step = result == RESULT_STREAM_END ? STEP_DRAIN : STEP_BROKEN;
                        break;
                    }
                    // A match decoded by the fast decoder that did not fit
                    // the room: copied here, through the room rule.
                    if (c->step == STEP_MATCH_COPY) break;
                    // The room ran out: make room and go on fast.
                    if (w.room == 0 && w.in_left >= FAST_MIN_INPUT) break;
                }
                // Near the end of the input, whole symbols go through a
                // plainer loop first; what it cannot finish goes step by step.
                catch_up();
                if (w.in_left < FAST_MIN_INPUT &&
                    whole_symbol_loop_allowed.load(std::memory_order_relaxed))
                    decode_whole_symbols(s, c, w, result);
                c->current_table = c->tables->literal;
                c->bits_wanted = LITERAL_ROOT_BITS;
                c->step = STEP_LENGTH_CODE;
                [[fallthrough]];
            case STEP_LENGTH_CODE: {
                decode_entry e;
                const lookup_outcome outcome = look_up_code(c, w, c->tables->literal, e, result);
                if (outcome == lookup_outcome::need_input) return w.leave(s, stream, result);
                if (outcome == lookup_outcome::followed_link) break;
                if (entry_is_literal(e)) {
                    c->literal_value = entry_literal(e);
                    c->step = STEP_LITERAL;
                } else if (!(e & ENTRY_EXCEPTIONAL)) {
                    c->extra_count = entry_extra_bits(e);
                    c->copy_length = entry_value(e);
                    c->step = STEP_LENGTH_EXTRA;
                } else if (e & ENTRY_END_OF_BLOCK) {
                    c->step = STEP_DRAIN;
                } else {
                    c->step = STEP_BROKEN;
                    stream->message = "invalid literal/length code";
                    return w.leave(s, stream, RESULT_DATA_ERROR);
                }
                break;
            }
            case STEP_LENGTH_EXTRA:
                if (!w.need(c->extra_count, result)) return w.leave(s, stream, result);
                c->copy_length += w.peek(c->extra_count);
                w.drop(c->extra_count);
                c->bits_wanted = DISTANCE_ROOT_BITS;
                c->current_table = c->tables->distance;
                c->step = STEP_DISTANCE_CODE;
                [[fallthrough]];
            case STEP_DISTANCE_CODE: {
                decode_entry e;
                const lookup_outcome outcome = look_up_code(c, w, c->tables->distance, e, result);
                if (outcome == lookup_outcome::need_input) return w.leave(s, stream, result);
                if (outcome == lookup_outcome::followed_link) break;
                if (e & ENTRY_EXCEPTIONAL) {
                    c->step = STEP_BROKEN;
                    stream->message = "invalid distance code";
                    return w.leave(s, stream, RESULT_DATA_ERROR);
                }
                c->extra_count = entry_extra_bits(e);
                c->copy_distance = entry_value(e);
                c->step = STEP_DISTANCE_EXTRA;
                [[fallthrough]];
            }
            case STEP_DISTANCE_EXTRA:
                if (!w.need(c->extra_count, result)) return w.leave(s, stream, result);
                c->copy_distance += w.peek(c->extra_count);
                w.drop(c->extra_count);
                if (!distance_has_source(s, w.out, c->copy_distance)) {
                    c->step = STEP_BROKEN;
                    stream->message = message_distance_too_far;
                    return w.leave(s, stream, RESULT_DATA_ERROR);
                }
                c->step = STEP_MATCH_COPY;
                [[fallthrough]];
            case STEP_MATCH_COPY: {
                // Recomputed on every entry from write_pos, so that a copy cut
                // short by a leave resumes at the right source byte.
                uint32_t behind = static_cast<uint32_t>(w.out - s->window_start);
                const uint8_t *from = behind >= c->copy_distance
                                          ? w.out - c->copy_distance
                                          : s->window_end - (c->copy_distance - behind);
                while (c->copy_length != 0) {
                    if (!w.make_room(s, stream, result)) return w.leave(s, stream, result);
                    *w.out++ = *from++;
                    --w.room;
                    if (from == s->window_end) from = s->window_start;
                    --c->copy_length;
                }
                c->step = STEP_ENTRY;
                break;
            }
            case STEP_LITERAL:
                if (!w.make_room(s, stream, result)) return w.leave(s, stream, result);
                *w.out++ = static_cast<uint8_t>(c->literal_value);
                --w.room;
                c->step = STEP_ENTRY;
                break;
            default:
                return w.leave_at_end(c->step, STEP_DRAIN, STEP_DONE, STEP_BROKEN, s, stream,
                                      result);
        }
}

}  // namespace qelt::engine
