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
// and it fits the room without the room rule: every symbol is decoded on a
// trial copy of the working copies, pulling bytes exactly as the steps
// would, and kept only once it is written, so that the steps take over at
// the first symbol this loop leaves (a link, the end of the block, a bad
// code, a match whose source wraps, too little input or room) from where
// they would have stood had they decoded everything themselves.
void decode_whole_symbols(block_decoder_state *s, const code_decoder_state *c, working_copies &w,
                          int &result) {
    const decoding_tables *const tables = c->tables;
    for (;;) {
        working_copies trial = w;
        int trial_result = result;
        decode_entry e;
        if (!trial.lookup(tables->literal, LITERAL_ROOT_BITS, e, trial_result)) return;
        if (entry_is_literal(e)) {
            if (trial.room == 0) return;
            trial.drop(entry_code_bits(e));
            *trial.out++ = static_cast<uint8_t>(entry_value(e));
            --trial.room;
        } else {
            // A base entry's value raised by its extra bits; false for any
            // other entry or when the extra bits are not all there.
            const auto take_base = [&](uint32_t &value) {
                if (e & ENTRY_EXCEPTIONAL) return false;
                trial.drop(entry_code_bits(e));
                const uint32_t extra = entry_extra_bits(e);
                if (!trial.need(extra, trial_result)) return false;
                value = entry_value(e) + trial.peek(extra);
                trial.drop(extra);
                return true;
            };
            uint32_t length, distance;
            if (!take_base(length)) return;
            if (!trial.lookup(tables->distance, DISTANCE_ROOT_BITS, e, trial_result)) return;
            if (!take_base(distance)) return;
            if (length > trial.room ||
                distance > static_cast<uint32_t>(trial.out - s->window_start))
                return;
            // Front to back, so that an overlapping match repeats its bytes.
            const uint8_t *from = trial.out - distance;
            for (uint32_t i = 0; i < length; ++i) trial.out[i] = from[i];
            trial.out += length;
            trial.room -= length;
        }
        w = trial;
        result = RESULT_OK;
    }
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
                // the room rule is applied for it first; it needs 32 bytes
                // of input to run.
                if (w.in_left >= 32) {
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
                    if (w.room == 0 && w.in_left >= 32) break;
                }
                // Near the end of the input, whole symbols go through a
                // plainer loop first; what it cannot finish goes step by step.
                catch_up();
                if (w.in_left < 32 && whole_symbol_loop_allowed.load(std::memory_order_relaxed))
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
                    c->literal_value = entry_value(e);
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
