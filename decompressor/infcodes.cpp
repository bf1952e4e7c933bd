// infcodes.cpp: the step-by-step code decoder, which handles the edges of the
// input and output buffers and hands the bulk to the fast decoder.
#include "infcodes.h"

#include "frame/qutil.h"
#include "inffast.h"
#include "infutil.h"

namespace qelt::engine {

namespace {

// Stands in for an empty table (a code whose lengths are all 0): its one
// entry, reached with no bits at all, is an invalid code.
constexpr decode_entry no_codes[1] = {{ENTRY_INVALID, 0, {0}}};

}  // namespace

code_decoder_state *inflate_codes_new(uint32_t literal_bits, uint32_t distance_bits,
                                      const decode_entry *literal_table,
                                      const decode_entry *distance_table, const fast_tables *fast,
                                      codec_stream *z) {
    auto *c = static_cast<code_decoder_state *>(stream_alloc(z, 1, sizeof(code_decoder_state)));
    if (c == nullptr) return nullptr;
    *c = code_decoder_state{};
    c->step = STEP_ENTRY;
    inflate_codes_set_tables(c, literal_bits, distance_bits, literal_table, distance_table);
    c->fast = fast;
    return c;
}

void inflate_codes_set_tables(code_decoder_state *c, uint32_t literal_bits, uint32_t distance_bits,
                              const decode_entry *literal_table,
                              const decode_entry *distance_table) {
    c->literal_root_bits = static_cast<uint8_t>(literal_table ? literal_bits : 0);
    c->distance_root_bits = static_cast<uint8_t>(distance_table ? distance_bits : 0);
    c->literal_root = literal_table ? literal_table : no_codes;
    c->distance_root = distance_table ? distance_table : no_codes;
    c->tables_ready = 1;
}

void inflate_codes_free(code_decoder_state *c, codec_stream *z) { stream_free(z, c); }

int inflate_codes(block_decoder_state *s, codec_stream *z, int r) {
    code_decoder_state *c = s->code_decoder;
    working_copies w;
    w.load(s, z);
    for (;;) switch (c->step) {
            case STEP_ENTRY:
                // The fast decoder works down to the last byte of room, so
                // the room rule is applied for it first; it needs 32 bytes
                // of input to run.
                if (w.in_left >= 32 && c->fast != nullptr) {
                    // With ample output space the pending bytes go out now
                    // (they would by the end of this call anyway) and the
                    // fast decoder writes straight into the output.
                    bool direct =
                        s->window_end - s->window_start == DIRECT_WINDOW_SIZE &&
                        z->output_available >= pending_bytes(s, w.out) &&
                        z->output_available - pending_bytes(s, w.out) >= DIRECT_MIN_OUTPUT &&
                        direct_output_allowed();
                    if (!direct && w.room == 0 && !w.make_room(s, z, r)) return w.leave(s, z, r);
                    w.store(s, z);
                    if (direct && s->read_pos != s->write_pos) r = inflate_flush(s, z, r);
                    r = direct ? inflate_fast_direct(c->fast, s, z) : inflate_fast(c->fast, s, z);
                    w.load(s, z);
                    if (r != RESULT_OK) {
                        c->step = r == RESULT_STREAM_END ? STEP_DRAIN : STEP_BROKEN;
                        break;
                    }
                    // A match decoded by the fast decoder that did not fit
                    // the room: copied here, through the room rule.
                    if (c->step == STEP_MATCH_COPY) break;
                    // The room ran out: make room and go on fast.
                    if (w.room == 0 && w.in_left >= 32) break;
                }
                if (!c->tables_ready) {
                    w.store(s, z);
                    int built = inflate_blocks_tables(s, z);
                    if (built != RESULT_OK) return w.leave(s, z, built);
                }
                c->current_table = c->literal_root;
                c->bits_wanted = c->literal_root_bits;
                c->step = STEP_LENGTH_CODE;
                [[fallthrough]];
            case STEP_LENGTH_CODE: {
                const decode_entry *e = w.lookup(c->current_table, c->bits_wanted, r);
                if (e == nullptr) return w.leave(s, z, r);
                w.drop(e->drop_bits);
                uint32_t op = e->operation;
                if (op == ENTRY_LITERAL) {
                    c->literal_value = e->value.number;
                    c->step = STEP_LITERAL;
                } else if (op & ENTRY_BASE) {
                    c->extra_count = op & 15;
                    c->copy_length = e->value.number;
                    c->step = STEP_LENGTH_EXTRA;
                } else if (!(op & ENTRY_NOT_LINK)) {
                    c->bits_wanted = op;
                    c->current_table = e->value.table;
                } else if (op & ENTRY_END_OF_BLOCK) {
                    c->step = STEP_DRAIN;
                } else {
                    c->step = STEP_BROKEN;
                    z->message = "invalid literal/length code";
                    return w.leave(s, z, RESULT_DATA_ERROR);
                }
                break;
            }
            case STEP_LENGTH_EXTRA:
                if (!w.need(c->extra_count, r)) return w.leave(s, z, r);
                c->copy_length += w.peek(c->extra_count);
                w.drop(c->extra_count);
                c->bits_wanted = c->distance_root_bits;
                c->current_table = c->distance_root;
                c->step = STEP_DISTANCE_CODE;
                [[fallthrough]];
            case STEP_DISTANCE_CODE: {
                const decode_entry *e = w.lookup(c->current_table, c->bits_wanted, r);
                if (e == nullptr) return w.leave(s, z, r);
                w.drop(e->drop_bits);
                uint32_t op = e->operation;
                if (op & ENTRY_BASE) {
                    c->extra_count = op & 15;
                    c->copy_distance = e->value.number;
                    c->step = STEP_DISTANCE_EXTRA;
                } else if (!(op & ENTRY_NOT_LINK)) {
                    c->bits_wanted = op;
                    c->current_table = e->value.table;
                } else {
                    c->step = STEP_BROKEN;
                    z->message = "invalid distance code";
                    return w.leave(s, z, RESULT_DATA_ERROR);
                }
                break;
            }
            case STEP_DISTANCE_EXTRA:
                if (!w.need(c->extra_count, r)) return w.leave(s, z, r);
                c->copy_distance += w.peek(c->extra_count);
                w.drop(c->extra_count);
                if (!distance_has_source(s, w.out, c->copy_distance)) {
                    c->step = STEP_BROKEN;
                    z->message = message_distance_too_far;
                    return w.leave(s, z, RESULT_DATA_ERROR);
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
                    if (!w.make_room(s, z, r)) return w.leave(s, z, r);
                    *w.out++ = *from++;
                    --w.room;
                    if (from == s->window_end) from = s->window_start;
                    --c->copy_length;
                }
                c->step = STEP_ENTRY;
                break;
            }
            case STEP_LITERAL:
                if (!w.make_room(s, z, r)) return w.leave(s, z, r);
                *w.out++ = static_cast<uint8_t>(c->literal_value);
                --w.room;
                c->step = STEP_ENTRY;
                break;
            case STEP_DRAIN:
                s->write_pos = w.out;
                r = inflate_flush(s, z, r);
                w.out = s->write_pos;
                w.room = window_room(s, w.out);
                if (s->read_pos != s->write_pos) return w.leave(s, z, r);
                c->step = STEP_DONE;
                [[fallthrough]];
            case STEP_DONE:
                return w.leave(s, z, RESULT_STREAM_END);
            case STEP_BROKEN:
                return w.leave(s, z, RESULT_DATA_ERROR);
            default:
                return w.leave(s, z, RESULT_STREAM_ERROR);
        }
}

}  // namespace qelt::engine
