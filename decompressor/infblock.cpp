// infblock.cpp: the block decoder: block headers, stored blocks, the code
// length headers of dynamic blocks, and the window's life cycle.
#include "infblock.h"

#include <new>

#include "frame/qutil.h"
#include "infcodes.h"
#include "inffast.h"
#include "infutil.h"

namespace qelt::engine {

namespace {

using format::code_length_order;

uint32_t literal_count(uint32_t table_counts) { return 257 + (table_counts & 0x1f); }
uint32_t distance_count(uint32_t table_counts) { return 1 + ((table_counts >> 5) & 0x1f); }

constexpr char message_bad_repeat[] = "invalid bit length repeat";

// Extra bits and least count of the repeat symbols 16, 17 and 18.
uint32_t repeat_extra_bits(uint32_t symbol) { return format::code_length_extra_bits[symbol]; }
uint32_t repeat_least(uint32_t symbol) { return format::code_length_repeat_base[symbol - 16]; }

// Writes `repeat` copies of the previous length (16) or of 0 (17, 18) from
// index `i` on; false if they would pass `total` or nothing precedes a 16.
// They go in pieces of 16 bytes, the last of which may write into the
// lengths that follow (written again when they are read) or the array's slack.
bool apply_repeat(uint8_t *lengths, uint32_t &i, uint32_t total, uint32_t symbol, uint32_t repeat) {
    if (i + repeat > total || (symbol == 16 && i < 1)) return false;
    const uint8_t value = symbol == 16 ? lengths[i - 1] : 0;
    for (uint32_t at = 0; at < repeat; at += 16) std::memset(lengths + i + at, value, 16);
    i += repeat;
    return true;
}

// Reads code lengths while eight input bytes remain, from a 64-bit buffer
// refilled whole, four symbols with their extra bits per refill; entered with
// fewer than 8 bits held, it leaves the same way, whole bytes not used handed
// back to the input (all of them taken during this call); `result` becomes
// RESULT_OK once input is taken.  Null, or the message of a bad repeat.
const char *read_code_lengths_fast(block_decoder_state *s, working_copies &w, uint32_t total,
                                   int &result) {
    uint64_t bits = w.bits;
    uint32_t bit_count = w.bit_count;
    const uint8_t *in = w.in;
    const uint8_t *const end = w.in + w.in_left;
    const decode_entry *const table = s->dynamic->length_table;
    constexpr uint32_t mask = inflate_mask[CODE_LENGTH_ROOT_BITS];
    uint8_t *const lengths = s->dynamic->code_lengths;
    uint32_t i = s->length_index;
    const char *error = nullptr;
    while (i < total && end - in >= 8) {
        bits |= load64(in) << bit_count;
        in += (63 - bit_count) >> 3;
        bit_count |= 56;
        // A symbol and its extra bits take at most 7 + 7 bits, so four fit.
        const auto one_symbol = [&] {
            const decode_entry e = table[bits & mask];
            const uint32_t symbol = entry_value(e);
            bits >>= entry_drop_bits(e);
            bit_count -= entry_drop_bits(e);
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                return true;
            }
            const uint32_t extra = repeat_extra_bits(symbol);
            const uint32_t repeat =
                repeat_least(symbol) + static_cast<uint32_t>(bits & inflate_mask[extra]);
            bits >>= extra;
            bit_count -= extra;
            if (apply_repeat(lengths, i, total, symbol, repeat)) return true;
            error = message_bad_repeat;
            return false;
        };
        if (!(one_symbol() && i < total && one_symbol() && i < total && one_symbol() && i < total &&
              one_symbol()))
            break;
    }

    in -= bit_count >> 3;
    bit_count &= 7;
    if (in != w.in) result = RESULT_OK;
    w.bits = static_cast<uint32_t>(bits & inflate_mask[bit_count]);
    w.bit_count = bit_count;
    w.in_left = static_cast<uint32_t>(end - in);
    w.in = in;
    s->length_index = i;
    return error;
}

int break_blocks(block_decoder_state *s, codec_stream *stream, working_copies &w,
                 const char *message) {
    s->stage = BLOCK_BROKEN;
    if (message != nullptr) stream->message = message;
    return w.leave(s, stream, RESULT_DATA_ERROR);
}

}  // namespace

block_decoder_state *inflate_blocks_new(codec_stream *stream, check_function check,
                                        uint32_t window_size) {
    // The record and its window in one allocation, the window right after
    // the record: one request less for every stream.  It is taken uncleared:
    // the record is cleared here, and no window byte is history before it is
    // written (distance_has_source), so what the window held before never
    // reaches the output.  The wide copies that read past what is written
    // only write those bytes again or put them back unchanged.
    void *storage = stream_alloc_uncleared(stream, 1, sizeof(block_decoder_state) + window_size);
    if (storage == nullptr) return nullptr;
    auto *s = new (storage) block_decoder_state{};
    s->window_start = reinterpret_cast<uint8_t *>(s + 1);
    s->window_end = s->window_start + window_size;
    s->check_function = check;
    s->stage = BLOCK_HEADER;
    inflate_blocks_reset(s, stream, &s->check_value);
    return s;
}

void inflate_blocks_reset(block_decoder_state *s, codec_stream *stream, uint32_t *check) {
    if (s->check_function != nullptr) *check = s->check_value;
    s->stage = BLOCK_HEADER;
    s->bit_count = 0;
    s->bit_buffer = 0;
    s->read_pos = s->write_pos = s->window_start;
    s->window_full = 0;
    s->window_lag = 0;
    if (s->check_function != nullptr) {
        s->check_value = s->check_function(0, nullptr, 0);
        stream->checksum = s->check_value;
    }
}

int inflate_blocks_free(block_decoder_state *s, codec_stream *stream, uint32_t *check) {
    inflate_blocks_reset(s, stream, check);
    if (s->dynamic != nullptr) stream_free(stream, s->dynamic);
    stream_free(stream, s);
    return RESULT_OK;
}

void inflate_set_dictionary(block_decoder_state *s, const uint8_t *bytes, uint32_t count) {
    if (count != 0) std::memcpy(s->window_start, bytes, count);
    s->read_pos = s->write_pos = s->window_start + count;
}

namespace {

int decode_blocks(block_decoder_state *s, codec_stream *stream, int result) {
    working_copies w;
    w.load(s, stream);
    for (;;) switch (s->stage) {
            case BLOCK_HEADER: {
                if (!w.need(3, result)) return w.leave(s, stream, result);
                uint32_t header = w.peek(3);
                s->last_block = static_cast<int>(header & 1);
                w.drop(3);
                switch (header >> 1) {
                    case 0:
                        w.drop(w.bit_count & 7);
                        s->stage = BLOCK_STORED_LENGTHS;
                        break;
                    case 1:
                        inflate_codes_start(&s->code_decoder, inflate_trees_fixed());
                        s->stage = BLOCK_DATA;
                        break;
                    case 2:
                        s->stage = BLOCK_TABLE_COUNTS;
                        break;
                    default:
                        return break_blocks(s, stream, w, "invalid block type");
                }
                break;
            }
            case BLOCK_STORED_LENGTHS: {
                if (!w.need(32, result)) return w.leave(s, stream, result);
                uint32_t length = w.bits & 0xffff;
                if (((~w.bits >> 16) & 0xffff) != length)
                    return break_blocks(s, stream, w, "invalid stored block lengths");
                s->stored_left = length;
                w.bits = 0;
                w.bit_count = 0;
                s->stage = length != 0     ? BLOCK_STORED_COPY
                           : s->last_block ? BLOCK_DRAINING
                                           : BLOCK_HEADER;
                break;
            }
            case BLOCK_STORED_COPY: {
                if (w.in_left == 0) return w.leave(s, stream, result);
                if (s->window_lag != 0) {
                    inflate_fast_catch_up(s, stream);
                    w.out = s->write_pos;
                    w.room = window_room(s, w.out);
                }
                if (!w.make_room(s, stream, result)) return w.leave(s, stream, result);
                uint32_t n = s->stored_left;
                if (n > w.in_left) n = w.in_left;
                if (n > w.room) n = w.room;
                std::memcpy(w.out, w.in, n);
                w.in += n;
                w.in_left -= n;
                w.out += n;
                w.room -= n;
                s->stored_left -= n;
                if (s->stored_left == 0) s->stage = s->last_block ? BLOCK_DRAINING : BLOCK_HEADER;
                break;
            }
            case BLOCK_TABLE_COUNTS: {
                if (!w.need(14, result)) return w.leave(s, stream, result);
                uint32_t counts = w.peek(14);
                if ((counts & 0x1f) > 29 || ((counts >> 5) & 0x1f) > 29)
                    return break_blocks(s, stream, w, "too many length or distance symbols");
                // Uncleared: each block writes the lengths it reads, and the
                // builder fills every table entry a lookup can reach.
                if (s->dynamic == nullptr) {
                    s->dynamic = static_cast<dynamic_block_storage *>(
                        stream_alloc_uncleared(stream, 1, sizeof(dynamic_block_storage)));
                    if (s->dynamic == nullptr) return w.leave(s, stream, RESULT_MEMORY_ERROR);
                }
                s->table_counts = counts;
                w.drop(14);
                s->length_index = 0;
                s->stage = BLOCK_LENGTH_CODES;
                [[fallthrough]];
            }
            case BLOCK_LENGTH_CODES: {
                uint8_t *const lengths = s->dynamic->code_lengths;
                uint32_t given = 4 + (s->table_counts >> 10);
                while (s->length_index < given) {
                    if (!w.need(3, result)) return w.leave(s, stream, result);
                    lengths[code_length_order[s->length_index++]] = static_cast<uint8_t>(w.peek(3));
                    w.drop(3);
                }
                while (s->length_index < format::CODE_LENGTH_SYMBOLS)
                    lengths[code_length_order[s->length_index++]] = 0;
                if (inflate_trees_bits(lengths, s->dynamic->length_table, stream) != RESULT_OK)
                    return break_blocks(s, stream, w, nullptr);
                s->length_index = 0;
                s->stage = BLOCK_CODE_LENGTHS;
                [[fallthrough]];
            }
            case BLOCK_CODE_LENGTHS: {
                uint32_t counts = s->table_counts;
                uint32_t total = literal_count(counts) + distance_count(counts);
                uint8_t *const lengths = s->dynamic->code_lengths;
                if (w.bit_count < 8) {
                    const char *error = read_code_lengths_fast(s, w, total, result);
                    if (error != nullptr) return break_blocks(s, stream, w, error);
                }
                while (s->length_index < total) {
                    decode_entry e;
                    if (!w.lookup(s->dynamic->length_table, CODE_LENGTH_ROOT_BITS, e, result))
                        return w.leave(s, stream, result);
                    uint32_t code_bits = entry_drop_bits(e);
                    uint32_t symbol = entry_value(e);
                    if (symbol < 16) {
                        w.drop(code_bits);
                        lengths[s->length_index++] = static_cast<uint8_t>(symbol);
                        continue;
                    }
                    uint32_t extra = repeat_extra_bits(symbol);
                    if (!w.need(code_bits + extra, result)) return w.leave(s, stream, result);
                    w.drop(code_bits);
                    uint32_t repeat = repeat_least(symbol) + w.peek(extra);
                    w.drop(extra);
                    if (!apply_repeat(lengths, s->length_index, total, symbol, repeat))
                        return break_blocks(s, stream, w, message_bad_repeat);
                }
                // One set of tables, which both code decoders read.
                if (inflate_trees_dynamic(
                        literal_count(counts), distance_count(counts), lengths,
                        w.in_left >= PAIRING_MIN_INPUT && paired_literals_allowed(),
                        &s->dynamic->tables, stream) != RESULT_OK)
                    return break_blocks(s, stream, w, nullptr);
                inflate_codes_start(&s->code_decoder, &s->dynamic->tables);
                s->stage = BLOCK_DATA;
                [[fallthrough]];
            }
            case BLOCK_DATA:
                w.store(s, stream);
                result = inflate_codes(s, stream, result);
                if (result != RESULT_STREAM_END) return inflate_flush(s, stream, result);
                result = RESULT_OK;
                w.load(s, stream);
                if (!s->last_block) {
                    s->stage = BLOCK_HEADER;
                    break;
                }
                if (w.bit_count >= 8) {
                    w.bit_count -= 8;
                    w.in_left++;
                    w.in--;
                }
                s->stage = BLOCK_DRAINING;
                [[fallthrough]];
            default:
                return w.leave_at_end(s->stage, BLOCK_DRAINING, BLOCK_ALL_DONE, BLOCK_BROKEN, s,
                                      stream, result);
        }
}

}  // namespace

int inflate_blocks(block_decoder_state *s, codec_stream *stream, int result) {
    s->output_origin = stream->output_next;
    result = decode_blocks(s, stream, result);
    // Every byte delivered is in the window before the call returns, unless
    // the body has ended: the driver then resets the window anyway.
    if (result != RESULT_STREAM_END) inflate_fast_catch_up(s, stream);
    return result;
}

}  // namespace qelt::engine
