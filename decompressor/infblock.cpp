// infblock.cpp: the block decoder: block headers, stored blocks, the code
// length headers of dynamic blocks, and the window's life cycle.
#include "infblock.h"

#include "frame/qutil.h"
#include "infcodes.h"
#include "inffast.h"
#include "infutil.h"

namespace qelt::engine {

namespace {

// The order in which a dynamic block lists the lengths of the code-length code.
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

uint32_t literal_count(uint32_t table_counts) { return 257 + (table_counts & 0x1f); }
uint32_t distance_count(uint32_t table_counts) { return 1 + ((table_counts >> 5) & 0x1f); }

// Releases whatever per-block storage is held; every pointer goes back to
// null, so nothing can be released twice.
void release_block_storage(block_decoder_state *s, codec_stream *z) {
    if (s->code_decoder != nullptr) inflate_codes_free(s->code_decoder, z);
    if (s->packed_tables != nullptr) stream_free(z, s->packed_tables);
    inflate_trees_free(s->distance_table, z);
    inflate_trees_free(s->literal_table, z);
    inflate_trees_free(s->length_table, z);
    if (s->code_lengths != nullptr) stream_free(z, s->code_lengths);
    s->code_decoder = nullptr;
    s->packed_tables = nullptr;
    s->distance_table = nullptr;
    s->literal_table = nullptr;
    s->length_table = nullptr;
    s->code_lengths = nullptr;
}

constexpr char message_bad_repeat[] = "invalid bit length repeat";

// Extra bits and least count of the repeat symbols 16, 17 and 18.
uint32_t repeat_extra_bits(uint32_t symbol) { return symbol == 18 ? 7 : symbol - 14; }
uint32_t repeat_least(uint32_t symbol) { return symbol == 18 ? 11 : 3; }

// Writes `repeat` copies of the previous length (16) or of 0 (17, 18) from
// index `i` on; false if they would pass `total` or nothing precedes a 16.
bool apply_repeat(uint32_t *lengths, uint32_t &i, uint32_t total, uint32_t symbol,
                  uint32_t repeat) {
    if (i + repeat > total || (symbol == 16 && i < 1)) return false;
    uint32_t value = symbol == 16 ? lengths[i - 1] : 0;
    while (repeat-- != 0) lengths[i++] = value;
    return true;
}

// Reads code lengths while eight input bytes remain, from a 64-bit buffer
// refilled whole, four symbols with their extra bits per refill; entered with
// fewer than 8 bits held, it leaves the same way, whole bytes not used handed
// back to the input (all of them taken during this call); `r` becomes
// RESULT_OK once input is taken.  Null, or the message of a bad repeat.
const char *read_code_lengths_fast(block_decoder_state *s, working_copies &w, uint32_t total,
                                   int &r) {
    uint64_t bits = w.bits;
    uint32_t bit_count = w.bit_count;
    const uint8_t *in = w.in;
    const uint8_t *const end = w.in + w.in_left;
    const decode_entry *const table = s->length_table;
    const uint32_t mask = inflate_mask[s->length_table_bits];
    uint32_t *const lengths = s->code_lengths;
    uint32_t i = s->length_index;
    const char *error = nullptr;
    while (i < total && end - in >= 8) {
        bits |= load64(in) << bit_count;
        in += (63 - bit_count) >> 3;
        bit_count |= 56;
        // A symbol and its extra bits take at most 7 + 7 bits.
        for (int k = 0; k < 4 && i < total; ++k) {
            const decode_entry *e = table + (bits & mask);
            const uint32_t symbol = e->value.number;
            bits >>= e->drop_bits;
            bit_count -= e->drop_bits;
            if (symbol < 16) {
                lengths[i++] = symbol;
                continue;
            }
            const uint32_t extra = repeat_extra_bits(symbol);
            const uint32_t repeat =
                repeat_least(symbol) + static_cast<uint32_t>(bits & inflate_mask[extra]);
            bits >>= extra;
            bit_count -= extra;
            if (!apply_repeat(lengths, i, total, symbol, repeat)) {
                error = message_bad_repeat;
                goto done;
            }
        }
    }
done:
    in -= bit_count >> 3;
    bit_count &= 7;
    if (in != w.in) r = RESULT_OK;
    w.bits = static_cast<uint32_t>(bits & inflate_mask[bit_count]);
    w.bit_count = bit_count;
    w.in_left = static_cast<uint32_t>(end - in);
    w.in = in;
    s->length_index = i;
    return error;
}

int break_blocks(block_decoder_state *s, codec_stream *z, working_copies &w, const char *message) {
    release_block_storage(s, z);
    s->stage = BLOCK_BROKEN;
    if (message != nullptr) z->message = message;
    return w.leave(s, z, RESULT_DATA_ERROR);
}

}  // namespace

block_decoder_state *inflate_blocks_new(codec_stream *z, check_function check,
                                        uint32_t window_size) {
    auto *s = static_cast<block_decoder_state *>(stream_alloc(z, 1, sizeof(block_decoder_state)));
    if (s == nullptr) return nullptr;
    *s = block_decoder_state{};
    s->window_start = static_cast<uint8_t *>(stream_alloc(z, 1, window_size));
    if (s->window_start == nullptr) {
        stream_free(z, s);
        return nullptr;
    }
    s->window_end = s->window_start + window_size;
    s->check_function = check;
    s->stage = BLOCK_HEADER;
    inflate_blocks_reset(s, z, &s->check_value);
    return s;
}

void inflate_blocks_reset(block_decoder_state *s, codec_stream *z, uint32_t *check) {
    if (s->check_function != nullptr) *check = s->check_value;
    release_block_storage(s, z);
    s->stage = BLOCK_HEADER;
    s->bit_count = 0;
    s->bit_buffer = 0;
    s->read_pos = s->write_pos = s->window_start;
    s->window_full = 0;
    if (s->check_function != nullptr) {
        s->check_value = s->check_function(0, nullptr, 0);
        z->checksum = s->check_value;
    }
}

int inflate_blocks_free(block_decoder_state *s, codec_stream *z, uint32_t *check) {
    inflate_blocks_reset(s, z, check);
    stream_free(z, s->window_start);
    stream_free(z, s);
    return RESULT_OK;
}

int inflate_blocks_tables(block_decoder_state *s, codec_stream *z) {
    uint32_t literal_bits = 9, distance_bits = 6;
    const decode_entry *literal_root = nullptr, *distance_root = nullptr;
    int built = inflate_trees_dynamic(
        literal_count(s->table_counts), distance_count(s->table_counts), s->code_lengths,
        &literal_bits, &distance_bits, &literal_root, &distance_root, z);
    if (built != RESULT_OK) return built;
    s->literal_table = literal_root;
    s->distance_table = distance_root;
    inflate_codes_set_tables(s->code_decoder, literal_bits, distance_bits, literal_root,
                             distance_root);
    return RESULT_OK;
}

void inflate_set_dictionary(block_decoder_state *s, const uint8_t *bytes, uint32_t count) {
    if (count != 0) std::memcpy(s->window_start, bytes, count);
    s->read_pos = s->write_pos = s->window_start + count;
}

int inflate_blocks(block_decoder_state *s, codec_stream *z, int r) {
    s->output_origin = z->output_next;
    working_copies w;
    w.load(s, z);
    for (;;) switch (s->stage) {
            case BLOCK_HEADER: {
                if (!w.need(3, r)) return w.leave(s, z, r);
                uint32_t header = w.peek(3);
                s->last_block = static_cast<int>(header & 1);
                switch (header >> 1) {
                    case 0:
                        w.drop(3);
                        w.drop(w.bit_count & 7);
                        s->stage = BLOCK_STORED_LENGTHS;
                        break;
                    case 1: {
                        uint32_t literal_bits, distance_bits;
                        const decode_entry *literal_root, *distance_root;
                        inflate_trees_fixed(&literal_bits, &distance_bits, &literal_root,
                                            &distance_root);
                        s->code_decoder =
                            inflate_codes_new(literal_bits, distance_bits, literal_root,
                                              distance_root, fixed_fast_tables(), z);
                        if (s->code_decoder == nullptr) return w.leave(s, z, RESULT_MEMORY_ERROR);
                        s->literal_table = nullptr;
                        s->distance_table = nullptr;
                        w.drop(3);
                        s->stage = BLOCK_DATA;
                        break;
                    }
                    case 2:
                        w.drop(3);
                        s->stage = BLOCK_TABLE_COUNTS;
                        break;
                    default:
                        w.drop(3);
                        return break_blocks(s, z, w, "invalid block type");
                }
                break;
            }
            case BLOCK_STORED_LENGTHS: {
                if (!w.need(32, r)) return w.leave(s, z, r);
                uint32_t length = w.bits & 0xffff;
                if (((~w.bits >> 16) & 0xffff) != length)
                    return break_blocks(s, z, w, "invalid stored block lengths");
                s->stored_left = length;
                w.bits = 0;
                w.bit_count = 0;
                s->stage = length != 0     ? BLOCK_STORED_COPY
                           : s->last_block ? BLOCK_DRAINING
                                           : BLOCK_HEADER;
                break;
            }
            case BLOCK_STORED_COPY: {
                if (w.in_left == 0) return w.leave(s, z, r);
                if (!w.make_room(s, z, r)) return w.leave(s, z, r);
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
                if (!w.need(14, r)) return w.leave(s, z, r);
                uint32_t counts = w.peek(14);
                if ((counts & 0x1f) > 29 || ((counts >> 5) & 0x1f) > 29)
                    return break_blocks(s, z, w, "too many length or distance symbols");
                s->table_counts = counts;
                s->code_lengths = static_cast<uint32_t *>(stream_alloc(
                    z, literal_count(counts) + distance_count(counts), sizeof(uint32_t)));
                if (s->code_lengths == nullptr) return w.leave(s, z, RESULT_MEMORY_ERROR);
                w.drop(14);
                s->length_index = 0;
                s->stage = BLOCK_LENGTH_CODES;
                [[fallthrough]];
            }
            case BLOCK_LENGTH_CODES: {
                uint32_t given = 4 + (s->table_counts >> 10);
                while (s->length_index < given) {
                    if (!w.need(3, r)) return w.leave(s, z, r);
                    s->code_lengths[code_length_order[s->length_index++]] = w.peek(3);
                    w.drop(3);
                }
                while (s->length_index < 19)
                    s->code_lengths[code_length_order[s->length_index++]] = 0;
                s->length_table_bits = 7;
                int built =
                    inflate_trees_bits(s->code_lengths, &s->length_table_bits, &s->length_table, z);
                if (built == RESULT_OK && s->length_table == nullptr) {
                    z->message = "incomplete dynamic bit lengths tree";
                    built = RESULT_DATA_ERROR;
                }
                if (built != RESULT_OK) {
                    s->length_table = nullptr;
                    if (built == RESULT_DATA_ERROR) return break_blocks(s, z, w, nullptr);
                    return w.leave(s, z, built);
                }
                s->length_index = 0;
                s->stage = BLOCK_CODE_LENGTHS;
                [[fallthrough]];
            }
            case BLOCK_CODE_LENGTHS: {
                uint32_t counts = s->table_counts;
                uint32_t total = literal_count(counts) + distance_count(counts);
                if (w.bit_count < 8) {
                    const char *error = read_code_lengths_fast(s, w, total, r);
                    if (error != nullptr) return break_blocks(s, z, w, error);
                }
                while (s->length_index < total) {
                    const decode_entry *e = w.lookup(s->length_table, s->length_table_bits, r);
                    if (e == nullptr) return w.leave(s, z, r);
                    uint32_t code_bits = e->drop_bits;
                    uint32_t symbol = e->value.number;
                    if (symbol < 16) {
                        w.drop(code_bits);
                        s->code_lengths[s->length_index++] = symbol;
                        continue;
                    }
                    uint32_t extra = repeat_extra_bits(symbol);
                    if (!w.need(code_bits + extra, r)) return w.leave(s, z, r);
                    w.drop(code_bits);
                    uint32_t repeat = repeat_least(symbol) + w.peek(extra);
                    w.drop(extra);
                    if (!apply_repeat(s->code_lengths, s->length_index, total, symbol, repeat))
                        return break_blocks(s, z, w, message_bad_repeat);
                }
                inflate_trees_free(s->length_table, z);
                s->length_table = nullptr;

                // The lengths are checked here as the table builder would
                // check them; the fast decoder's packed tables are built at
                // once, the step-by-step decoder's tables only when it first
                // needs them (inflate_blocks_tables), which a block decoded
                // from ample input and room may never do.
                if (inflate_trees_check(literal_count(counts), distance_count(counts),
                                        s->code_lengths, z) != RESULT_OK)
                    return break_blocks(s, z, w, nullptr);
                auto *packed = static_cast<fast_tables *>(stream_alloc(z, 1, sizeof(fast_tables)));
                if (packed == nullptr) return w.leave(s, z, RESULT_MEMORY_ERROR);
                if (!build_fast_tables(s->code_lengths, literal_count(counts),
                                       distance_count(counts), packed)) {
                    stream_free(z, packed);  // cannot happen: the block decodes step by step
                    packed = nullptr;
                }
                s->code_decoder = inflate_codes_new(0, 0, nullptr, nullptr, packed, z);
                if (s->code_decoder == nullptr) {
                    if (packed != nullptr) stream_free(z, packed);
                    return w.leave(s, z, RESULT_MEMORY_ERROR);
                }
                s->code_decoder->tables_ready = 0;
                s->packed_tables = packed;
                s->stage = BLOCK_DATA;
                [[fallthrough]];
            }
            case BLOCK_DATA:
                w.store(s, z);
                r = inflate_codes(s, z, r);
                if (r != RESULT_STREAM_END) return inflate_flush(s, z, r);
                r = RESULT_OK;
                release_block_storage(s, z);
                w.load(s, z);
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
            case BLOCK_DRAINING:
                s->write_pos = w.out;
                r = inflate_flush(s, z, r);
                w.out = s->write_pos;
                w.room = window_room(s, w.out);
                if (s->read_pos != s->write_pos) return w.leave(s, z, r);
                s->stage = BLOCK_ALL_DONE;
                [[fallthrough]];
            case BLOCK_ALL_DONE:
                return w.leave(s, z, RESULT_STREAM_END);
            case BLOCK_BROKEN:
                return w.leave(s, z, RESULT_DATA_ERROR);
            default:
                return w.leave(s, z, RESULT_STREAM_ERROR);
        }
}

}  // namespace qelt::engine
