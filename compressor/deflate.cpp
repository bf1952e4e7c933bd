// deflate.cpp: the compressor's state and level table, the sliding window and
// match finder, the three strategy routines and the exported stream driver.
#include "compressor/deflate.h"

#include <cstring>

#include "frame/qutil.h"

namespace qelt::engine {

namespace {

using block_function = strategy_outcome (*)(compressor_state *, int);

strategy_outcome compress_stored(compressor_state *s, int flush);
strategy_outcome compress_greedy(compressor_state *s, int flush);
strategy_outcome compress_lazy(compressor_state *s, int flush);

struct level_row {
    uint16_t good_enough_length;
    uint16_t lazy_limit;
    uint16_t stop_length;
    uint16_t chain_limit;
    block_function function;
};

constexpr level_row level_table[10] = {
    {0, 0, 0, 0, compress_stored},       {4, 4, 8, 4, compress_greedy},
    {4, 5, 16, 8, compress_greedy},      {4, 6, 32, 32, compress_greedy},
    {4, 4, 16, 16, compress_lazy},       {8, 16, 32, 32, compress_lazy},
    {8, 16, 128, 128, compress_lazy},    {8, 32, 128, 256, compress_lazy},
    {32, 128, 258, 1024, compress_lazy}, {32, 258, 258, 4096, compress_lazy},
};

inline uint16_t load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void append_u16_msb_first(compressor_state *s, uint32_t value) {
    s->pending_buffer[s->pending_count++] = uint8_t(value >> 8);
    s->pending_buffer[s->pending_count++] = uint8_t(value);
}

void load_level_row(compressor_state *s) {
    const level_row &row = level_table[s->level];
    s->good_enough_length = row.good_enough_length;
    s->lazy_limit = row.lazy_limit;
    s->stop_length = row.stop_length;
    s->chain_limit = row.chain_limit;
}

// ---- Sliding window and match finder ----

inline uint32_t roll_hash(const compressor_state *s, uint32_t hash, uint8_t byte) {
    return ((hash << s->hash_shift_count) ^ byte) & s->hash_table_mask;
}

inline void prime_hash(compressor_state *s) {
    s->insert_hash =
        roll_hash(s, s->window_buffer[s->current_pos], s->window_buffer[s->current_pos + 1]);
}

inline uint32_t chain_insert(compressor_state *s, uint32_t position) {
    s->insert_hash = roll_hash(s, s->insert_hash, s->window_buffer[position + 2]);
    uint32_t head = s->hash_heads[s->insert_hash];
    s->chain_links[position & s->window_mask] = uint16_t(head);
    s->hash_heads[s->insert_hash] = uint16_t(position);
    return head;
}

// Starts loading the head that the next position's insertion will read;
// the heads are spread over a table too large for the nearest cache.
inline void prefetch_next_head(const compressor_state *s) {
    uint32_t next = roll_hash(s, s->insert_hash, s->window_buffer[s->current_pos + 3]);
    __builtin_prefetch(s->hash_heads + next);
}

void clear_hash_heads(compressor_state *s) {
    std::memset(s->hash_heads, 0, s->hash_table_size * sizeof(uint16_t));
}

void reset_match_finder(compressor_state *s) {
    s->window_buffer_size = 2 * s->window_span;
    clear_hash_heads(s);
    load_level_row(s);
    s->current_pos = 0;
    s->block_origin = 0;
    s->bytes_ahead = 0;
    s->previous_match_len = s->match_len = MATCH_FLOOR - 1;
    s->pending_literal = 0;
    s->insert_hash = 0;
}

uint32_t pull_input(codec_stream *stream, uint8_t *destination, uint32_t size) {
    uint32_t n = stream->input_available < size ? stream->input_available : size;
    if (n == 0) return 0;
    stream->input_available -= n;
    auto *s = static_cast<compressor_state *>(stream->internal);
    if (s->raw_mode == 0) stream->checksum = adler32(stream->checksum, stream->input_next, n);
    std::memcpy(destination, stream->input_next, n);
    stream->input_next += n;
    stream->input_total += n;
    return n;
}

// Positions below window_span slid out with the lower half: they become
// NO_POSITION, which ends every chain that reached them.
void slide_positions(uint16_t *table, uint32_t count, uint32_t span) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t h = table[i];
        table[i] = uint16_t(h >= span ? h - span : NO_POSITION);
    }
}

void top_up_window(compressor_state *s) {
    codec_stream *stream = s->stream;
    uint32_t span = s->window_span;
    do {
        uint32_t more = s->window_buffer_size - s->bytes_ahead - s->current_pos;
        if (s->current_pos >= span + window_reach(s)) {
            std::memcpy(s->window_buffer, s->window_buffer + span, span);
            s->match_pos -= span;
            s->current_pos -= span;
            s->block_origin -= int32_t(span);
            slide_positions(s->hash_heads, s->hash_table_size, span);
            slide_positions(s->chain_links, span, span);
            more += span;
        }
        if (stream->input_available == 0) return;
        uint32_t n = pull_input(stream, s->window_buffer + s->current_pos + s->bytes_ahead, more);
        s->bytes_ahead += n;
        if (s->bytes_ahead >= MATCH_FLOOR) prime_hash(s);
    } while (s->bytes_ahead < LOOKAHEAD_RESERVE && stream->input_available != 0);
}

// Length of the common prefix of a and b from index 3 on, at most 258.  The
// comparison goes eight bytes at a time; 32 passes from index 3 end at index
// 258, which every search may read.
inline uint32_t match_length_from_3(const uint8_t *a, const uint8_t *b) {
    uint32_t len = 3;
    do {
        uint64_t x = load64(a + len) ^ load64(b + len);
        if (x != 0) {
            len += uint32_t(__builtin_ctzll(x)) >> 3;
            return len < MATCH_CEILING ? len : MATCH_CEILING;
        }
        len += 8;
    } while (len < MATCH_CEILING);
    return MATCH_CEILING;
}

struct chain_result {
    uint32_t length;
    uint32_t position;
};

// The chain walk proper, kept apart from the state record so that all it
// needs stays in registers: every step costs one dependent load of the
// next link, which is what bounds the search.
[[gnu::noinline]] chain_result walk_chain(const uint8_t *window, const uint16_t *links,
                                          uint32_t mask, uint32_t cur, uint32_t candidate,
                                          uint32_t limit, uint32_t chain, uint32_t best,
                                          uint32_t stop, uint32_t best_pos) {
    const uint8_t *const scan = window + cur;
    // The four quick-rejection bytes, as two pairs: those at best - 1 and
    // best, and the first two.  A candidate passes exactly when all four are
    // equal, whatever the order of the tests, so one comparison of both
    // pairs stands for the four.
    uint32_t scan_key = load16(scan) | uint32_t(load16(scan + best - 1)) << 16;
    for (;;) {
        const uint8_t *match = window + candidate;
        uint32_t key = load16(match) | uint32_t(load16(match + best - 1)) << 16;
        if (__builtin_expect(key == scan_key, 0)) {
            // Byte 2 needs no test: equal first bytes on one chain have equal
            // third bytes, since the hash keeps all eight bits of the third.
            uint32_t len = match_length_from_3(scan, match);
            if (len > best) {
                best_pos = candidate;
                best = len;
                if (len >= stop) break;
                scan_key = load16(scan) | uint32_t(load16(scan + best - 1)) << 16;
            }
        }
        candidate = links[candidate & mask];
        if (candidate <= limit) break;
        if (--chain == 0) break;
    }
    return {best, best_pos};
}

uint32_t search_match_chain(compressor_state *s, uint32_t candidate) {
    uint32_t chain = s->chain_limit;
    uint32_t stop = uint32_t(s->stop_length);
    const uint32_t ahead = s->bytes_ahead;
    const uint32_t reach = window_reach(s);
    const uint32_t cur = s->current_pos;
    const uint32_t limit = cur > reach ? cur - reach : NO_POSITION;
    if (s->previous_match_len >= s->good_enough_length) chain >>= 2;
    if (stop > ahead) stop = ahead;
    chain_result r = walk_chain(s->window_buffer, s->chain_links, s->window_mask, cur, candidate,
                                limit, chain, s->previous_match_len, stop, s->match_pos);
    s->match_pos = r.position;
    return r.length <= ahead ? r.length : ahead;
}

// ---- Strategies ----

void end_current_block(compressor_state *s, int last) {
    const uint8_t *bytes = s->block_origin >= 0 ? s->window_buffer + s->block_origin : nullptr;
    _tr_flush_block(s, bytes, s->current_pos - uint32_t(s->block_origin), last);
    s->block_origin = int32_t(s->current_pos);
    drain_pending(s->stream);
}

strategy_outcome common_end(compressor_state *s, int flush) {
    end_current_block(s, flush == FLUSH_FINISH);
    if (s->stream->output_available == 0)
        return flush == FLUSH_FINISH ? OUTCOME_FINAL_PENDING : OUTCOME_NEED_INPUT;
    return flush == FLUSH_FINISH ? OUTCOME_FINAL_WRITTEN : OUTCOME_BLOCK_ENDED;
}

// What a searching routine does once the window is topped up: go on, wait
// for input (no flush asked for), or end with the common end (nothing left).
enum class lookahead { ready, wait, drained };

inline lookahead fill_lookahead(compressor_state *s, int flush) {
    top_up_window(s);
    if (s->bytes_ahead < LOOKAHEAD_RESERVE && flush == FLUSH_NONE) return lookahead::wait;
    return s->bytes_ahead == 0 ? lookahead::drained : lookahead::ready;
}

strategy_outcome compress_stored(compressor_state *s, int flush) {
    // After a switch from the lazy routine whose flush stopped early, the
    // deferred byte lies inside the current block (it follows the block's
    // start), and a stored block takes the block's bytes as they stand.
    if (s->pending_literal) {
        s->pending_literal = 0;
        s->match_len = MATCH_FLOOR - 1;
    }
    // A block plus the framing of a stored block (at most 7 bytes) must fit
    // the pending storage.
    uint32_t cap = 4 * s->symbol_capacity - 7;
    if (cap > STORED_BLOCK_LIMIT) cap = STORED_BLOCK_LIMIT;
    uint32_t reach = window_reach(s);
    for (;;) {
        if (s->bytes_ahead <= 1) {
            top_up_window(s);
            if (s->bytes_ahead == 0) {
                if (flush == FLUSH_NONE) return OUTCOME_NEED_INPUT;
                break;
            }
        }
        s->current_pos += s->bytes_ahead;
        s->bytes_ahead = 0;
        uint32_t length = s->current_pos - uint32_t(s->block_origin);
        if (length > cap) {
            s->bytes_ahead = length - cap;
            s->current_pos -= s->bytes_ahead;
            length = cap;
        }
        if (length >= reach || length == cap) {
            end_current_block(s, 0);
            if (s->stream->output_available == 0) return OUTCOME_NEED_INPUT;
        }
    }
    return common_end(s, flush);
}

strategy_outcome compress_greedy(compressor_state *s, int flush) {
    uint32_t candidate = NO_POSITION;
    uint32_t reach = window_reach(s);
    // The search must beat length 2 here; the lazy routine, if it ran
    // before a change of level, leaves its own last length behind.
    s->previous_match_len = MATCH_FLOOR - 1;
    if (s->pending_literal) {
        // The byte the lazy routine deferred before a change of level.
        s->pending_literal = 0;
        s->match_len = MATCH_FLOOR - 1;
        if (_tr_tally(s, 0, s->window_buffer[s->current_pos - 1])) {
            end_current_block(s, 0);
            if (s->stream->output_available == 0) return OUTCOME_NEED_INPUT;
        }
    }
    for (;;) {
        if (s->bytes_ahead < LOOKAHEAD_RESERVE) {
            lookahead state = fill_lookahead(s, flush);
            if (state == lookahead::wait) return OUTCOME_NEED_INPUT;
            if (state == lookahead::drained) break;
        }
        if (s->bytes_ahead >= MATCH_FLOOR) candidate = chain_insert(s, s->current_pos);
        if (candidate != NO_POSITION && s->current_pos - candidate <= reach &&
            s->strategy != STRATEGY_HUFFMAN_ONLY)
            s->match_len = search_match_chain(s, candidate);
        bool end;
        if (s->match_len >= MATCH_FLOOR) {
            end = _tr_tally(s, s->current_pos - s->match_pos, s->match_len - MATCH_FLOOR);
            s->bytes_ahead -= s->match_len;
            if (s->match_len <= s->lazy_limit && s->bytes_ahead >= MATCH_FLOOR) {
                --s->match_len;
                do {
                    ++s->current_pos;
                    candidate = chain_insert(s, s->current_pos);
                } while (--s->match_len != 0);
                ++s->current_pos;
            } else {
                s->current_pos += s->match_len;
                s->match_len = 0;
                prime_hash(s);
            }
        } else {
            end = _tr_tally(s, 0, s->window_buffer[s->current_pos]);
            --s->bytes_ahead;
            ++s->current_pos;
        }
        if (end) {
            end_current_block(s, 0);
            if (s->stream->output_available == 0) return OUTCOME_NEED_INPUT;
        }
    }
    return common_end(s, flush);
}

strategy_outcome compress_lazy(compressor_state *s, int flush) {
    uint32_t candidate = NO_POSITION;
    uint32_t reach = window_reach(s);
    for (;;) {
        if (s->bytes_ahead < LOOKAHEAD_RESERVE) {
            lookahead state = fill_lookahead(s, flush);
            if (state == lookahead::wait) return OUTCOME_NEED_INPUT;
            if (state == lookahead::drained) break;
        }
        if (s->bytes_ahead >= MATCH_FLOOR) {
            candidate = chain_insert(s, s->current_pos);
            prefetch_next_head(s);
        }
        s->previous_match_len = s->match_len;
        s->previous_match_pos = s->match_pos;
        s->match_len = MATCH_FLOOR - 1;
        if (candidate != NO_POSITION && s->previous_match_len < s->lazy_limit &&
            s->current_pos - candidate <= reach) {
            if (s->strategy != STRATEGY_HUFFMAN_ONLY)
                s->match_len = search_match_chain(s, candidate);
            if (s->match_len <= 5 && (s->strategy == STRATEGY_FILTERED ||
                                      (s->match_len == MATCH_FLOOR &&
                                       s->current_pos - s->match_pos > FAR_MATCH_DISTANCE)))
                s->match_len = MATCH_FLOOR - 1;
        }
        if (s->previous_match_len >= MATCH_FLOOR && s->match_len <= s->previous_match_len) {
            uint32_t last_insertable = s->current_pos + s->bytes_ahead - MATCH_FLOOR;
            bool end = _tr_tally(s, s->current_pos - 1 - s->previous_match_pos,
                                 s->previous_match_len - MATCH_FLOOR);
            s->bytes_ahead -= s->previous_match_len - 1;
            uint32_t k = s->previous_match_len - 2;
            do {
                if (++s->current_pos <= last_insertable)
                    candidate = chain_insert(s, s->current_pos);
            } while (--k != 0);
            s->pending_literal = 0;
            s->match_len = MATCH_FLOOR - 1;
            ++s->current_pos;
            if (end) {
                end_current_block(s, 0);
                if (s->stream->output_available == 0) return OUTCOME_NEED_INPUT;
            }
        } else if (s->pending_literal) {
            if (_tr_tally(s, 0, s->window_buffer[s->current_pos - 1])) end_current_block(s, 0);
            ++s->current_pos;
            --s->bytes_ahead;
            if (s->stream->output_available == 0) return OUTCOME_NEED_INPUT;
        } else {
            s->pending_literal = 1;
            ++s->current_pos;
            --s->bytes_ahead;
        }
    }
    if (s->pending_literal) {
        _tr_tally(s, 0, s->window_buffer[s->current_pos - 1]);
        s->pending_literal = 0;
    }
    return common_end(s, flush);
}

int fail(codec_stream *stream, int code) {
    stream->message = error_text(code);
    return code;
}

}  // namespace

void drain_pending(codec_stream *stream) {
    auto *s = static_cast<compressor_state *>(stream->internal);
    uint32_t n = uint32_t(s->pending_count);
    if (n > stream->output_available) n = stream->output_available;
    if (n == 0) return;
    std::memcpy(stream->output_next, s->pending_next, n);
    stream->output_next += n;
    s->pending_next += n;
    stream->output_total += n;
    stream->output_available -= n;
    s->pending_count -= int32_t(n);
    if (s->pending_count == 0) s->pending_next = s->pending_buffer;
}

}  // namespace qelt::engine

using namespace qelt::engine;

extern "C" QELT_EXPORT int deflateInit2_(codec_stream *stream, int level, int method,
                                         int window_bits, int memory_level, int strategy,
                                         const char *version_text, int record_size) {
    int rc = version_handshake(stream, version_text, record_size);
    if (rc != RESULT_OK) return rc;
    if (level == LEVEL_DEFAULT) level = 6;
    bool raw = false;
    if (window_bits < 0) {
        raw = true;
        window_bits = -window_bits;
    }
    if (memory_level < 1 || memory_level > 9 || method != METHOD_DEFLATE || window_bits < 8 ||
        window_bits > 15 || level < 0 || level > 9 || strategy < 0 || strategy > 2)
        return RESULT_STREAM_ERROR;

    auto *s = static_cast<compressor_state *>(stream_alloc(stream, 1, sizeof(compressor_state)));
    if (s == nullptr) return RESULT_MEMORY_ERROR;
    std::memset(static_cast<void *>(s), 0, sizeof(compressor_state));
    stream->internal = s;
    s->stream = stream;
    s->raw_mode = raw ? 1 : 0;

    // A 256-byte window is declared as such in the header, but the window
    // works as a 512-byte one: its farthest match distance, 512 - 262 = 250,
    // stays within the declared 256 bytes, and a window smaller than the
    // lookahead reserve could not slide.
    uint32_t working_bits = window_bits < 9 ? 9 : uint32_t(window_bits);
    s->window_bits = uint32_t(window_bits);
    s->window_span = 1u << working_bits;
    s->window_mask = s->window_span - 1;
    s->hash_table_bits = uint32_t(memory_level) + 7;
    s->hash_table_size = 1u << s->hash_table_bits;
    s->hash_table_mask = s->hash_table_size - 1;
    s->hash_shift_count = (s->hash_table_bits + MATCH_FLOOR - 1) / MATCH_FLOOR;

    s->window_buffer = static_cast<uint8_t *>(stream_alloc(stream, s->window_span, 2));
    s->chain_links = static_cast<uint16_t *>(stream_alloc(stream, s->window_span, 2));
    s->hash_heads = static_cast<uint16_t *>(stream_alloc(stream, s->hash_table_size, 2));
    s->symbol_capacity = 1u << (memory_level + 6);
    // The pending output has its own 4 x symbol_capacity bytes, and the two
    // symbol buffers (2 + 1 bytes per symbol) their own block: a block's
    // output then never meets symbols it has yet to read.  Every block fits
    // the pending storage: a coded block is at most as long as its fixed
    // form, at most 31 bits for each of its symbol_capacity - 1 symbols, 7
    // for the end of block, 3 for the header and 16 waiting, below
    // 3.875 x symbol_capacity + 1 bytes, which leaves the bit writer's 8
    // bytes of room for wide stores; a stored block is chosen only when it
    // is no longer than the coded form plus 3 bytes, and the stored routine
    // caps its blocks at 4 x symbol_capacity - 7 bytes.
    s->pending_buffer = static_cast<uint8_t *>(stream_alloc(stream, s->symbol_capacity, 4));
    s->symbol_storage = static_cast<uint8_t *>(stream_alloc(stream, s->symbol_capacity, 3));
    if (s->window_buffer == nullptr || s->chain_links == nullptr || s->hash_heads == nullptr ||
        s->pending_buffer == nullptr || s->symbol_storage == nullptr) {
        stream->message = error_text(RESULT_MEMORY_ERROR);
        deflateEnd(stream);
        return RESULT_MEMORY_ERROR;
    }
    s->distance_buffer = reinterpret_cast<uint16_t *>(s->symbol_storage);
    s->literal_buffer = s->symbol_storage + 2 * s->symbol_capacity;
    s->level = level;
    s->strategy = strategy;
    s->method = uint8_t(method);
    return deflateReset(stream);
}

extern "C" QELT_EXPORT int deflateInit_(codec_stream *stream, int level, const char *version_text,
                                        int record_size) {
    return deflateInit2_(stream, level, METHOD_DEFLATE, 15, 8, STRATEGY_DEFAULT, version_text,
                         record_size);
}

extern "C" QELT_EXPORT int deflateReset(codec_stream *stream) {
    if (stream == nullptr || stream->internal == nullptr || stream->alloc_hook == nullptr ||
        stream->free_hook == nullptr)
        return RESULT_STREAM_ERROR;
    auto *s = static_cast<compressor_state *>(stream->internal);
    stream->input_total = stream->output_total = 0;
    stream->message = nullptr;
    stream->data_kind = DATA_UNKNOWN;
    s->data_kind = DATA_UNKNOWN;
    s->pending_count = 0;
    s->pending_next = s->pending_buffer;
    if (s->raw_mode == -1) s->raw_mode = 0;
    s->phase = s->raw_mode ? PHASE_BUSY : PHASE_INITIAL;
    stream->checksum = 1;
    s->previous_flush = FLUSH_NONE;
    _tr_init(s);
    reset_match_finder(s);
    return RESULT_OK;
}

extern "C" QELT_EXPORT int deflate(codec_stream *stream, int flush) {
    if (stream == nullptr || stream->internal == nullptr || flush < FLUSH_NONE ||
        flush > FLUSH_FINISH)
        return RESULT_STREAM_ERROR;
    auto *s = static_cast<compressor_state *>(stream->internal);
    if (stream->output_next == nullptr ||
        (stream->input_next == nullptr && stream->input_available != 0) ||
        (s->phase == PHASE_FINISHED && flush != FLUSH_FINISH))
        return fail(stream, RESULT_STREAM_ERROR);
    if (stream->output_available == 0) return fail(stream, RESULT_BUFFER_ERROR);

    s->stream = stream;
    int old_flush = s->previous_flush;
    s->previous_flush = flush;

    if (s->phase == PHASE_INITIAL) {
        uint32_t header = (8 + ((s->window_bits - 8) << 4)) << 8;
        uint32_t level_flags = uint32_t(s->level - 1) >> 1;
        if (level_flags > 3) level_flags = 3;
        header |= level_flags << 6;
        if (s->current_pos != 0) header |= 32;
        header += 31 - (header % 31);
        s->phase = PHASE_BUSY;
        append_u16_msb_first(s, header);
        if (s->current_pos != 0) {
            append_u16_msb_first(s, stream->checksum >> 16);
            append_u16_msb_first(s, stream->checksum & 0xffff);
        }
        stream->checksum = 1;
    }

    if (s->pending_count != 0) {
        drain_pending(stream);
        if (stream->output_available == 0) {
            s->previous_flush = -1;
            return RESULT_OK;
        }
    } else if (stream->input_available == 0 && flush <= old_flush && flush != FLUSH_FINISH) {
        return fail(stream, RESULT_BUFFER_ERROR);
    }

    if (s->phase == PHASE_FINISHED && stream->input_available != 0)
        return fail(stream, RESULT_BUFFER_ERROR);

    if (stream->input_available != 0 || s->bytes_ahead != 0 ||
        (flush != FLUSH_NONE && s->phase != PHASE_FINISHED)) {
        strategy_outcome outcome = level_table[s->level].function(s, flush);
        if (outcome == OUTCOME_FINAL_PENDING || outcome == OUTCOME_FINAL_WRITTEN)
            s->phase = PHASE_FINISHED;
        if (outcome == OUTCOME_NEED_INPUT || outcome == OUTCOME_FINAL_PENDING) {
            if (stream->output_available == 0) s->previous_flush = -1;
            return RESULT_OK;
        }
        if (outcome == OUTCOME_BLOCK_ENDED) {
            if (flush == FLUSH_PARTIAL) {
                _tr_align(s);
            } else {
                _tr_stored_block(s, nullptr, 0, 0);
                if (flush == FLUSH_FULL) clear_hash_heads(s);
            }
            drain_pending(stream);
            if (stream->output_available == 0) {
                s->previous_flush = -1;
                return RESULT_OK;
            }
        }
    }

    if (flush != FLUSH_FINISH) return RESULT_OK;
    if (s->raw_mode != 0) return RESULT_STREAM_END;

    append_u16_msb_first(s, stream->checksum >> 16);
    append_u16_msb_first(s, stream->checksum & 0xffff);
    drain_pending(stream);
    s->raw_mode = -1;
    return s->pending_count == 0 ? RESULT_STREAM_END : RESULT_OK;
}

extern "C" QELT_EXPORT int deflateEnd(codec_stream *stream) {
    if (stream == nullptr || stream->internal == nullptr) return RESULT_STREAM_ERROR;
    auto *s = static_cast<compressor_state *>(stream->internal);
    int32_t phase = s->phase;
    if (s->pending_buffer) stream_free(stream, s->pending_buffer);
    if (s->symbol_storage) stream_free(stream, s->symbol_storage);
    if (s->hash_heads) stream_free(stream, s->hash_heads);
    if (s->chain_links) stream_free(stream, s->chain_links);
    if (s->window_buffer) stream_free(stream, s->window_buffer);
    stream_free(stream, s);
    stream->internal = nullptr;
    return phase == PHASE_BUSY ? RESULT_DATA_ERROR : RESULT_OK;
}

extern "C" QELT_EXPORT int deflateParams(codec_stream *stream, int level, int strategy) {
    if (stream == nullptr || stream->internal == nullptr) return RESULT_STREAM_ERROR;
    auto *s = static_cast<compressor_state *>(stream->internal);
    if (level == LEVEL_DEFAULT) level = 6;
    if (level < 0 || level > 9 || strategy < 0 || strategy > 2) return RESULT_STREAM_ERROR;
    block_function old_function = level_table[s->level].function;
    bool switching = old_function != level_table[level].function;
    int result = RESULT_OK;
    if (switching && stream->input_total != 0) result = deflate(stream, FLUSH_PARTIAL);
    if (s->level != level) {
        s->level = level;
        load_level_row(s);
    }
    s->strategy = strategy;
    // The stored routine moves through the window without hashing, so the
    // rolling hash may describe some earlier position.  Priming it from the
    // two bytes at current_pos gives the value that rolling would have left,
    // so a searching routine that continues from here links every position
    // under its true hash.
    if (switching && s->bytes_ahead >= 2) prime_hash(s);
    return result;
}

extern "C" QELT_EXPORT int deflateSetDictionary(codec_stream *stream, const uint8_t *dictionary,
                                                uint32_t length) {
    if (stream == nullptr || stream->internal == nullptr || dictionary == nullptr)
        return RESULT_STREAM_ERROR;
    auto *s = static_cast<compressor_state *>(stream->internal);
    if (s->phase != PHASE_INITIAL) return RESULT_STREAM_ERROR;
    stream->checksum = adler32(stream->checksum, dictionary, length);
    if (length < MATCH_FLOOR) return RESULT_OK;
    uint32_t reach = window_reach(s);
    if (length > reach) {
        dictionary += length - reach;
        length = reach;
    }
    std::memcpy(s->window_buffer, dictionary, length);
    s->current_pos = length;
    s->block_origin = int32_t(length);
    s->insert_hash = roll_hash(s, s->window_buffer[0], s->window_buffer[1]);
    for (uint32_t n = 0; n <= length - MATCH_FLOOR; ++n) chain_insert(s, n);
    return RESULT_OK;
}

extern "C" QELT_EXPORT int deflateCopy(codec_stream *destination, codec_stream *source) {
    if (destination == nullptr || source == nullptr || source->internal == nullptr)
        return RESULT_STREAM_ERROR;
    *destination = *source;
    return RESULT_STREAM_ERROR;
}
