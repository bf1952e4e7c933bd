// deflate.cpp: the compressor's state and level table, the sliding window and
// match finder, the three strategy routines and the exported stream driver.
#include "compressor/deflate.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "frame/qutil.h"
#include "frame/unaligned.h"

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

// The first level whose searches walk with three links in flight (see
// search_match_chain); below it the chains are too short to repay keeping
// the third links.
constexpr int THIRD_LINK_LEVEL = 6;

inline bool uses_third_links(int level) { return level >= THIRD_LINK_LEVEL; }

// The first level whose searches walk with four links in flight: the chains
// of levels 7 to 9 are walked long enough to repay the fourth links' upkeep
// and their 2 bytes per window position.
constexpr int FOURTH_LINK_LEVEL = 7;

inline bool uses_fourth_links(int level) { return level >= FOURTH_LINK_LEVEL; }

// A stream takes the third links up once this much input has come or is
// offered: a short one gains nothing from them and would only touch their
// memory (a fresh page for each new stream).
constexpr uint64_t THIRD_LINK_MIN_INPUT = 16 * 1024;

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

// The hash chains as the strategies hold them, in locals.
struct chain_tables {
    const uint8_t *window;
    uint16_t *heads;
    uint16_t *links;
    uint16_t *second;
    uint16_t *third;
    uint16_t *fourth;
    uint32_t window_mask;
    uint32_t hash_mask;
    uint32_t shift;

    explicit chain_tables(const compressor_state *s)
        : window(s->window_buffer),
          heads(s->hash_heads),
          links(s->chain_links),
          second(s->second_links),
          third(s->third_links),
          fourth(s->fourth_links),
          window_mask(s->window_mask),
          hash_mask(s->hash_table_mask),
          shift(s->hash_shift_count) {}

    // chain_insert on a hash held by the caller; `with_second` keeps the
    // second link too (the link of the link), which the lazy routine's
    // search walks and the greedy routine's short searches do without;
    // `with_third` the third (the link of the second), which the lazy
    // routine keeps from THIRD_LINK_LEVEL on; `with_fourth` the fourth (the
    // link of the third), kept from FOURTH_LINK_LEVEL on.
    template <bool with_second, bool with_third = false, bool with_fourth = false>
    uint32_t insert(uint32_t &hash, uint32_t position) const {
        return link_position<with_second, with_third, with_fourth>(*this, hash, position);
    }

    // The insertion proper, for any record with these members (the lazy
    // routine's own has some of them as constants).
    template <bool with_second, bool with_third, bool with_fourth = false, typename tables>
    static uint32_t link_position(const tables &t, uint32_t &hash, uint32_t position) {
        hash = ((hash << t.shift) ^ t.window[position + 2]) & t.hash_mask;
        uint32_t head = t.heads[hash];
        t.links[position & t.window_mask] = uint16_t(head);
        if (with_second) t.second[position & t.window_mask] = t.links[head & t.window_mask];
        if (with_third) t.third[position & t.window_mask] = t.second[head & t.window_mask];
        if (with_fourth) t.fourth[position & t.window_mask] = t.third[head & t.window_mask];
        t.heads[hash] = uint16_t(position);
        return head;
    }
};

inline uint32_t chain_insert(compressor_state *s, uint32_t position) {
    return chain_tables(s).insert<true, true>(s->insert_hash, position);
}

// Stops keeping the third links, and with them the fourth, which are kept
// only beside the third (see compress_lazy).
inline void drop_third_links(compressor_state *s) {
    s->third_links_kept = false;
    s->fourth_links_kept = false;
}

// Rebuilds the second links from the first, for a change to the lazy
// routine after positions were linked without them (only the entries
// defined so far: the others are cleared before their positions are
// linked, see define_window).  Each entry then holds what insertion would
// have stored: a link that insertion read can since have been overwritten
// only by a position a whole window later, and the walk reads a second
// link only while the first one is within reach.  The third links are
// rebuilt from these when the lazy routine takes them up again.
void rebuild_second_links(compressor_state *s) {
    uint32_t defined = s->defined_bytes < s->window_span ? s->defined_bytes : s->window_span;
    for (uint32_t i = 0; i < defined; ++i)
        s->second_links[i] = s->chain_links[s->chain_links[i] & s->window_mask];
    drop_third_links(s);
}

// Rebuilds the third links from the first and second, as rebuild_second_links
// does the second, when the lazy routine starts to keep them; every entry
// the window has reached is then defined, the others are cleared as input
// reaches them.
void rebuild_third_links(compressor_state *s) {
    uint32_t defined = s->defined_bytes < s->window_span ? s->defined_bytes : s->window_span;
    for (uint32_t i = 0; i < defined; ++i)
        s->third_links[i] = s->second_links[s->chain_links[i] & s->window_mask];
}

// The same for the fourth links, from the first and third.
void rebuild_fourth_links(compressor_state *s) {
    uint32_t defined = s->defined_bytes < s->window_span ? s->defined_bytes : s->window_span;
    for (uint32_t i = 0; i < defined; ++i)
        s->fourth_links[i] = s->third_links[s->chain_links[i] & s->window_mask];
}

void clear_hash_heads(compressor_state *s) {
    std::memset(s->hash_heads, 0, s->hash_table_size * sizeof(uint16_t));
}

// Clears the heads of the hashes of the first `positions` positions of
// `bytes` (each with its three bytes there).  Each position's hash: three
// bytes rolled in push out whatever the hash held before, so it is the same
// however insertion reached it.
void clear_heads_of(compressor_state *s, const uint8_t *bytes, uint32_t positions) {
    uint16_t *heads = s->hash_heads;
    for (uint32_t p = 0; p < positions; ++p)
        heads[roll_hash(s, roll_hash(s, bytes[p], bytes[p + 1]), bytes[p + 2])] = NO_POSITION;
}

// Clears the hash heads for a new stream.  A head holds a position whose
// hash it is, with the position's bytes still in the window there (a slide
// moves positions and bytes alike, and drops the positions it moves out of
// the window), so after a short stream, clearing the heads of the hashes of
// the positions it reached is cheaper than clearing the table.  The table
// starts uncleared: until it has been cleared whole, the heads are made
// ready just before each stream's first search instead (see ready_heads).
void clear_heads_for_reset(compressor_state *s) {
    if (!s->heads_cleared) return;
    uint32_t end = s->current_pos + s->bytes_ahead;  // window positions reached
    // A head cleared alone costs as much as some 40 cleared in a row.
    if (end <= s->hash_table_size / 64) {
        // The positions at the end of the input, which are not linked, read
        // defined bytes past it.
        clear_heads_of(s, s->window_buffer, end);
        return;
    }
    clear_hash_heads(s);
}

// Makes the hash heads ready before a call's searches, while the table has
// not been cleared whole since it was allocated.  A stream's first call that
// holds the whole stream, short enough to be one block, reads only the heads
// of the hashes of its own positions, and clearing just those costs less
// than clearing the table: such a call ends the stream, so no later call can
// link positions whose heads were left.  Any other call clears the table.
void ready_heads(compressor_state *s, int flush) {
    if (s->heads_cleared) return;
    const codec_stream *stream = s->stream;
    const uint32_t n = stream->input_available;
    if (flush == FLUSH_FINISH && s->level > 0 && s->current_pos == 0 && s->bytes_ahead == 0 &&
        n <= s->hash_table_size / 64 && n + 1 < s->symbol_capacity) {
        if (n >= MATCH_FLOOR) clear_heads_of(s, stream->input_next, n - MATCH_FLOOR + 1);
        return;
    }
    clear_hash_heads(s);
    s->heads_cleared = true;
}

void reset_match_finder(compressor_state *s) {
    s->window_buffer_size = 2 * s->window_span;
    clear_heads_for_reset(s);
    load_level_row(s);
    s->current_pos = 0;
    s->block_origin = 0;
    s->bytes_ahead = 0;
    s->previous_match_len = s->match_len = MATCH_FLOOR - 1;
    s->pending_literal = 0;
    s->insert_hash = 0;
    drop_third_links(s);
}

// Bytes past the end of the input that a search may read: the comparison of
// a candidate at the last position runs to index 259 (see
// match_length_from_3).
constexpr uint32_t SEARCH_OVERREAD = MATCH_CEILING + 2;

// The window and the links are allocated uncleared, and cleared only just
// ahead of their use: the window's bytes as far as a search may read past
// the input (so that what it reads there is what a zero-filled window would
// hold, and the matches chosen are the same), the links of every position
// that input has reached (the slide rewrites every entry, so each must hold
// a defined value by the first slide).  The input ends at window position
// `input_end`; every byte between the defined prefix and it was just written.
// Defines the window through `target`, by default as far as a search may read.
void define_window(compressor_state *s, uint32_t input_end, uint32_t target = 0) {
    if (target == 0) target = input_end + SEARCH_OVERREAD;
    if (target > s->window_buffer_size) target = s->window_buffer_size;
    uint32_t from = s->defined_bytes;
    if (target <= from) return;
    uint32_t zero_from = from > input_end ? from : input_end;
    std::memset(s->window_buffer + zero_from, 0, target - zero_from);
    uint32_t span = s->window_span;
    if (from < span) {
        uint32_t to = target < span ? target : span;
        std::memset(s->chain_links + from, 0, (to - from) * sizeof(uint16_t));
        std::memset(s->second_links + from, 0, (to - from) * sizeof(uint16_t));
        if (s->third_links_kept)
            std::memset(s->third_links + from, 0, (to - from) * sizeof(uint16_t));
        if (s->fourth_links_kept)
            std::memset(s->fourth_links + from, 0, (to - from) * sizeof(uint16_t));
    }
    s->defined_bytes = target;
}

uint32_t pull_input(codec_stream *stream, uint8_t *destination, uint32_t size) {
    uint32_t n = stream->input_available < size ? stream->input_available : size;
    if (n == 0) return 0;
    stream->input_available -= n;
    auto *s = static_cast<compressor_state *>(stream->internal);
    if (s->raw_mode == WRAPPED) stream->checksum = adler32(stream->checksum, stream->input_next, n);
    std::memcpy(destination, stream->input_next, n);
    stream->input_next += n;
    stream->input_total += n;
    return n;
}

// Positions below window_span slid out with the lower half: they become
// NO_POSITION, which ends every chain that reached them.  Written as the
// larger of the entry and the span, less the span, in 16 bits, the loop
// becomes one saturating subtraction per vector.
void slide_positions(uint16_t *table, uint32_t count, uint32_t span) {
    static_assert(NO_POSITION == 0, "a slid-out position saturates to NO_POSITION");
    const uint16_t slide = uint16_t(span);
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t h = table[i];
        table[i] = uint16_t(std::max(h, slide) - slide);
    }
}

void top_up_window(compressor_state *s) {
    codec_stream *stream = s->stream;
    uint32_t span = s->window_span;
    do {
        uint32_t more = s->window_buffer_size - s->bytes_ahead - s->current_pos;
        if (s->current_pos >= span + window_reach(s)) {
            // The upper half, copied down, is defined to its end from here on.
            define_window(s, s->current_pos + s->bytes_ahead, s->window_buffer_size);
            std::memcpy(s->window_buffer, s->window_buffer + span, span);
            s->match_pos -= span;
            s->current_pos -= span;
            s->block_origin -= int32_t(span);
            slide_positions(s->hash_heads, s->hash_table_size, span);
            slide_positions(s->chain_links, span, span);
            // Only the lazy routine keeps second links, and third links from
            // THIRD_LINK_LEVEL on; a change into either rebuilds them.
            if (level_table[s->level].function == compress_lazy)
                slide_positions(s->second_links, span, span);
            if (s->third_links_kept) slide_positions(s->third_links, span, span);
            if (s->fourth_links_kept) slide_positions(s->fourth_links, span, span);
            more += span;
        }
        if (stream->input_available == 0) return;
        uint32_t n = pull_input(stream, s->window_buffer + s->current_pos + s->bytes_ahead, more);
        s->bytes_ahead += n;
        define_window(s, s->current_pos + s->bytes_ahead);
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

// The word that stands for a candidate's quick-rejection bytes at the best
// length so far: the four bytes that end at index best, less any the test
// of the bytes at best - 1, best, 0 and 1 leaves out.  A candidate whose
// word differs is one those tests reject, or one whose length, measured
// from index 3, is below best: never a longer match.  Byte 2 is tested
// exactly when those tests take it (a best of 2 or 3), since a candidate
// reached through a link of an earlier position may differ there (such a
// search's result is cut to fewer than 3 bytes ahead, but the position it
// leaves behind must be the same); with a best of 0 the bytes tested are
// those at -1, 0 and 1.
struct quick_key {
    int32_t at;     // where the word starts, from the string's first byte
    uint32_t mask;  // the bytes of the word that are tested

    explicit quick_key(uint32_t best) {
        static constexpr int8_t starts[6] = {-1, 0, 0, 0, 1, 2};
        static constexpr uint32_t masks[6] = {0x00ffffff, 0x0000ffff, 0x00ffffff,
                                              0xffffffff, 0xffff00ff, 0xffffff00};
        at = best < 6 ? starts[best] : int32_t(best) - 3;
        mask = best < 6 ? masks[best] : ~0u;
    }

    uint32_t of(const uint8_t *string) const { return load32(string + at) & mask; }
};

// The chain walk proper, kept apart from the state record so that all it
// needs stays in registers.  Every step needs the next link, a load that
// depends on the step before and bounds the walk.  With `in_flight` 2 the
// link after next is loaded beside it, from the candidate before (the
// second links), so that two such loads are in flight at a time; with 3,
// the third links give the candidate three steps on, and three loads are
// in flight; with 4, the fourth links, and four.  Every walk visits the same candidates in the same order: the
// first `chain` of those above `limit`, up to the first that reaches `stop`.
template <int in_flight>
[[gnu::always_inline]] inline chain_result search_match_chain(const uint8_t *window, const uint16_t *links,
                                const uint16_t *second, const uint16_t *third, size_t mask,
                                uint32_t cur, uint32_t candidate, size_t limit, uint32_t chain,
                                uint32_t best, uint32_t stop, uint32_t best_pos,
                                const uint16_t *fourth = nullptr) {
    static_assert(in_flight >= 1 && in_flight <= 4, "one to four links in flight");
    const uint8_t *const scan = window + cur;
    // The quick rejection: a candidate can be longer than the best only if
    // its bytes at best - 1 and best, and its first two, are the current
    // string's.  One load and comparison test four bytes that end at best,
    // those that pass have their first two tested (see quick_key).
    const uint32_t scan_start = load16(scan);
    quick_key key(best);
    uint32_t scan_key = key.of(scan);
    // A candidate's word lies at keys + candidate (kept as an address: with
    // a best of 0 the word starts one byte before the candidate, and keys
    // one byte before the window).
    uintptr_t keys = uintptr_t(window) + uintptr_t(intptr_t(key.at));
    // Tests one candidate; true once the best reaches `stop`.  With
    // `whole` true the best is known to be 6 or more, where the word has all
    // four bytes and needs no mask.
    auto examine = [&](size_t c, auto whole) __attribute__((always_inline)) {
        uint32_t word = load32(reinterpret_cast<const uint8_t *>(keys + c));
        if (!decltype(whole)::value) word &= key.mask;
        if (__builtin_expect(word == scan_key, 0) && load16(window + c) == scan_start) {
            // Byte 2 needs no test: equal first bytes on one chain have equal
            // third bytes, since the hash keeps all eight bits of the third.
            uint32_t len = match_length_from_3(scan, window + c);
            if (len > best) {
                best_pos = uint32_t(c);
                best = len;
                if (len >= stop) return true;
                key = quick_key(best);
                scan_key = key.of(scan);
                keys = uintptr_t(window) + uintptr_t(intptr_t(key.at));
            }
        }
        return false;
    };
    constexpr std::false_type masked;
    constexpr std::true_type whole;
    if (in_flight == 1) {
        for (;;) {
            uint32_t next = links[candidate & mask];
            if (examine(candidate, masked) || next <= limit || --chain == 0) break;
            candidate = next;
        }
        return {best, best_pos};
    }
    if (in_flight == 2) {
        // a and b are the next two candidates; each step loads the one two on,
        // and the steps go in pairs, so that no value moves between registers.
        size_t a = candidate, b = links[a & mask];
        for (; chain >= 2; chain -= 2) {
            size_t c = second[a & mask];
            if (examine(a, masked) || b <= limit) return {best, best_pos};
            size_t d = second[b & mask];
            if (examine(b, masked) || c <= limit) return {best, best_pos};
            a = c;
            b = d;
        }
        if (chain == 1) examine(a, masked);
        return {best, best_pos};
    }
    if constexpr (in_flight == 4) {
        // As with three in flight below, with the next four candidates, in
        // fours.
        enum class group_end { walk, rest, widened };
        // A link loaded as a full register: the compiler may not keep it
        // in 16 bits, whose spill and reload at full width would wait for
        // the store to leave for the cache.
        auto link4 = [&](size_t x) __attribute__((always_inline)) {
            size_t v = fourth[x & mask];
            asm("" : "+r"(v));
            return v;
        };
        size_t a = candidate, b = links[a & mask], c = second[a & mask], d = third[a & mask];
        auto groups = [&](auto word) __attribute__((always_inline)) {
            constexpr bool all_bytes = decltype(word)::value;
            // Two groups a turn, the second from e, f, g and h, back to a, b,
            // c and d.
            for (;;) {
                if (chain < 4) return group_end::rest;
                if (!all_bytes && best >= 6) return group_end::widened;
                size_t e = link4(a);
                if (examine(a, word) || b <= limit) return group_end::walk;
                size_t f = link4(b);
                if (examine(b, word) || c <= limit) return group_end::walk;
                size_t g = link4(c);
                if (examine(c, word) || d <= limit) return group_end::walk;
                size_t h = link4(d);
                if (examine(d, word) || e <= limit) return group_end::walk;
                chain -= 4;
                if (chain < 4 || (!all_bytes && best >= 6)) {
                    a = e;
                    b = f;
                    c = g;
                    d = h;
                    return chain < 4 ? group_end::rest : group_end::widened;
                }
                a = link4(e);
                if (examine(e, word) || f <= limit) return group_end::walk;
                b = link4(f);
                if (examine(f, word) || g <= limit) return group_end::walk;
                c = link4(g);
                if (examine(g, word) || h <= limit) return group_end::walk;
                d = link4(h);
                if (examine(h, word) || a <= limit) return group_end::walk;
                chain -= 4;
            }
        };
        group_end end = groups(masked);
        if (end == group_end::widened) end = groups(whole);
        // The last one to three candidates the chain count allows.
        if (end == group_end::rest && chain != 0 && !examine(a, masked) && b > limit && chain >= 2 &&
            !examine(b, masked) && c > limit && chain == 3)
            examine(c, masked);
        return {best, best_pos};
    }
    // The same with the next three candidates, in threes.  A group ends the
    // walk, or leaves fewer than three candidates to the chain count, or
    // leaves a best of 6 or more, from which the groups go on with the whole
    // word (the long chains of levels 6 to 9 are walked mostly so).
    enum class group_end { walk, rest, widened };
    size_t a = candidate, b = links[a & mask], c = second[a & mask];
    auto groups = [&](auto word) __attribute__((always_inline)) {
        constexpr bool all_bytes = decltype(word)::value;
        // Two groups a turn, the second from d, e and f, back to a, b and c.
        for (;;) {
            if (chain < 3) return group_end::rest;
            if (!all_bytes && best >= 6) return group_end::widened;
            size_t d = third[a & mask];
            if (examine(a, word) || b <= limit) return group_end::walk;
            size_t e = third[b & mask];
            if (examine(b, word) || c <= limit) return group_end::walk;
            size_t f = third[c & mask];
            if (examine(c, word) || d <= limit) return group_end::walk;
            chain -= 3;
            if (chain < 3 || (!all_bytes && best >= 6)) {
                a = d;
                b = e;
                c = f;
                return chain < 3 ? group_end::rest : group_end::widened;
            }
            a = third[d & mask];
            if (examine(d, word) || e <= limit) return group_end::walk;
            b = third[e & mask];
            if (examine(e, word) || f <= limit) return group_end::walk;
            c = third[f & mask];
            if (examine(f, word) || a <= limit) return group_end::walk;
            chain -= 3;
        }
    };
    group_end end = groups(masked);
    if (end == group_end::widened) end = groups(whole);
    // The last one or two candidates the chain count allows.
    if (end == group_end::rest && chain != 0 && !examine(a, masked) && b > limit && chain == 2)
        examine(b, masked);
    return {best, best_pos};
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

// fill_lookahead for a routine that keeps its working values in locals:
// the values the top-up reads and moves go to the state and come back.
// With the input used up and a flush asked for, a top-up changes nothing
// until the window must slide (once cur reaches `slide_at`, the span and
// the reach past it), and the answer is known: the last bytes of a stream
// are worked off without one each.
inline bool top_up_changes_nothing(const compressor_state *s, int flush, uint32_t cur,
                                   uint32_t ahead, uint32_t slide_at) {
    return ahead != 0 && flush != FLUSH_NONE && s->stream->input_available == 0 &&
           cur < slide_at;
}

inline lookahead refill(compressor_state *s, int flush, uint32_t &cur, uint32_t &ahead,
                        uint32_t &hash, uint32_t &match_pos) {
    if (top_up_changes_nothing(s, flush, cur, ahead, s->window_span + window_reach(s)))
        return lookahead::ready;
    s->current_pos = cur;
    s->bytes_ahead = ahead;
    s->insert_hash = hash;
    s->match_pos = match_pos;
    lookahead state = fill_lookahead(s, flush);
    cur = s->current_pos;
    ahead = s->bytes_ahead;
    hash = s->insert_hash;
    match_pos = s->match_pos;
    return state;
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

// The greedy routine's chain walk: the candidates, in chain order, of the
// first `chain_limit` above `limit`, up to the first whose match reaches `stop`;
// the first of the longest is kept, and none shorter than 3 bytes.  The
// searches start from a best of 2 and, below 8, a candidate is longer than
// the best exactly when its first best + 1 bytes are the string's, which
// one 8-byte load and comparison tell; its length is then the first byte
// that differs.  From a best of 8 on (levels 2 and 3 only: level 1 stops
// at 8) the eight bytes that end at the best are tested first, then the
// first eight, and the length is measured only when both agree.
template <uint32_t chain_limit, uint32_t stop_length, typename link_table>
[[gnu::always_inline]] inline chain_result greedy_walk(const uint8_t *window, const link_table &links,
                                                       size_t mask, uint32_t cur, size_t candidate,
                                                       size_t limit, uint32_t stop,
                                                       uint32_t best_pos) {
    const uint8_t *const scan = window + cur;
    const uint64_t first = load64(scan);
    uint32_t best = MATCH_FLOOR - 1;
    uint64_t need = 0xffffff;  // the bytes a longer match shares: best + 1 of them
    // Unrolled, each step's tests have branches of their own to predict.
#pragma GCC unroll 4
    for (uint32_t step = 0; step < chain_limit; ++step) {
        size_t next = links[candidate & mask];
        uint64_t differ = load64(window + candidate) ^ first;
        if (__builtin_expect((differ & need) == 0, 0) &&
            (stop_length <= 8 || best < 8 ||
             load64(window + candidate + best - 7) == load64(scan + best - 7))) {
            uint32_t len = differ != 0 ? uint32_t(__builtin_ctzll(differ)) >> 3
                                       : match_length_from_3(scan, window + candidate);
            if (len > best) {
                best = len;
                best_pos = uint32_t(candidate);
                if (len >= stop) break;
                need = len < 7 ? (uint64_t(1) << (8 * len + 8)) - 1 : ~uint64_t(0);
            }
        }
        if (next <= limit) break;
        candidate = next;
    }
    return {best, best_pos};
}

// Where the greedy routine finds its tables and masks: any stream's, read
// from the state (the instance for the default shape, whose are constants,
// follows the lazy routine's description of that shape).
struct stream_shape {
    static uint16_t *heads(const compressor_state *s, uint8_t *) { return s->hash_heads; }
    static uint16_t *links(const compressor_state *s, uint8_t *) { return s->chain_links; }
    static uint16_t *distances(const compressor_state *s, uint8_t *) { return s->distance_buffer; }
    static uint8_t *values(const compressor_state *s, uint8_t *) { return s->literal_buffer; }
    static uint32_t window_mask(const compressor_state *s) { return s->window_mask; }
    static uint32_t hash_mask(const compressor_state *s) { return s->hash_table_mask; }
    static uint32_t shift(const compressor_state *s) { return s->hash_shift_count; }
    static uint32_t span(const compressor_state *s) { return s->window_span; }
    static uint32_t symbols(const compressor_state *s) { return s->symbol_capacity; }
    static bool searching(const compressor_state *s) { return s->strategy != STRATEGY_HUFFMAN_ONLY; }
};

// gcc's vectorizer of straight-line code packs two of the greedy loop's
// working values into a vector register and out again at every position.
#if defined(__GNUC__) && !defined(__clang__)
#define GREEDY_LOOP_SCALAR __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define GREEDY_LOOP_SCALAR
#endif

// The greedy routine's steps for one level, whose row of level_table (the
// state holds the same numbers) the compiler then knows, and one `shape`
// of tables: the loop keeps its registers for the working values.
template <int level, typename shape>
GREEDY_LOOP_SCALAR strategy_outcome greedy_steps(compressor_state *s, int flush) {
    constexpr level_row row = level_table[level];
    constexpr bool estimating = level > 2;
    // The routine's working values live in locals between the calls that
    // need them in the state: symbol stores may alias any state field, so
    // fields would be read again after each of them.
    uint8_t *const window = s->window_buffer;
    const auto heads = shape::heads(s, window);
    const auto links = shape::links(s, window);
    const uint32_t window_mask = shape::window_mask(s);
    const uint32_t hash_mask = shape::hash_mask(s);
    const uint32_t shift = shape::shift(s);
    const uint32_t reach = shape::span(s) - LOOKAHEAD_RESERVE;
    const uint32_t slide_at = shape::span(s) + reach;  // see top_up_changes_nothing
    constexpr uint32_t insert_limit = row.lazy_limit;
    constexpr uint32_t chain = row.chain_limit;  // 2 is below good_enough_length
    constexpr uint32_t stop_length = row.stop_length;
    const bool searching = shape::searching(s);
    uint32_t candidate = NO_POSITION;
    uint32_t cur = s->current_pos, ahead = s->bytes_ahead, hash = s->insert_hash;
    uint32_t match_len = s->match_len, match_pos = s->match_pos;
    using head_table = std::remove_const_t<decltype(heads)>;
    using link_table = std::remove_const_t<decltype(links)>;
    const struct {
        uint8_t *window;
        head_table heads;
        link_table links;
        uint16_t *second, *third, *fourth;  // no links but the first here
        uint32_t window_mask, hash_mask, shift;
    } t = {window, heads, links, nullptr, nullptr, nullptr, window_mask, hash_mask, shift};
    auto tally_of = [&] {
        symbol_tally tally(s, estimating);
        tally.distances = shape::distances(s, window);
        tally.values = shape::values(s, window);
        tally.last = shape::symbols(s) - 1;
        return tally;
    };
    symbol_tally tally = tally_of();
    auto insert = [&](uint32_t position) {
        return chain_tables::link_position<false, false>(t, hash, position);
    };
    auto save = [&] {
        s->current_pos = cur;
        s->bytes_ahead = ahead;
        s->insert_hash = hash;
        s->match_len = match_len;
        s->match_pos = match_pos;
        tally.store(s);
    };
    // One position's insertion, search and symbol; true when the block must
    // end.  With `roomy` true a whole lookahead reserve is ahead, which
    // leaves out the tests of the bytes ahead: a search's stop and its
    // result need no cut, and a short match leaves enough to insert its
    // positions.
    auto step = [&](auto roomy) __attribute__((always_inline)) {
        constexpr bool room = decltype(roomy)::value;
        if (room || ahead >= MATCH_FLOOR) {
            candidate = insert(cur);
            uint32_t next_hash = ((hash << shift) ^ window[cur + 3]) & hash_mask;
            if (room) {
                // The next position's candidate, as the heads hold it now:
                // start loading its bytes and its link, which its search
                // reads first (a short match inserts its next position too).
                size_t next = heads[next_hash];
                __builtin_prefetch(window + next);
                __builtin_prefetch(&links[next & window_mask]);
            } else {
                // Start loading the head the next insertion reads.
                __builtin_prefetch(&heads[next_hash]);
            }
        }
        // A candidate just taken from the heads lies before cur; one that
        // counts is within reach of it and not NO_POSITION, which with a
        // whole reserve ahead (always just inserted) one comparison tells.
        uint32_t nearest = cur > reach ? cur - reach - 1 : NO_POSITION;
        if (room ? candidate > nearest && searching
                 : candidate != NO_POSITION && cur - candidate <= reach && searching) {
            uint32_t limit = cur > reach ? cur - reach : NO_POSITION;
            uint32_t stop = room || stop_length < ahead ? stop_length : ahead;
            chain_result r = greedy_walk<chain, stop_length>(window, links, window_mask, cur,
                                                             candidate, limit, stop, match_pos);
            match_pos = r.position;
            match_len = room || r.length <= ahead ? r.length : ahead;
        }
        bool end;
        if (match_len >= MATCH_FLOOR) {
            end = tally.record(cur - match_pos, match_len - MATCH_FLOOR, s, cur);
            ahead -= match_len;
            if (match_len <= insert_limit && (room || ahead >= MATCH_FLOOR)) {
                --match_len;
                do {
                    ++cur;
                    candidate = insert(cur);
                } while (--match_len != 0);
                ++cur;
            } else {
                cur += match_len;
                match_len = 0;
                hash = ((uint32_t(window[cur]) << shift) ^ window[cur + 1]) & hash_mask;
            }
        } else {
            end = tally.record(0, window[cur], s, cur);
            --ahead;
            ++cur;
        }
        return end;
    };
    for (;;) {
        // The working values go to the state for the top-up and come back,
        // but not by reference: they stay in registers.
        if (ahead < LOOKAHEAD_RESERVE &&
            !top_up_changes_nothing(s, flush, cur, ahead, slide_at)) {
            save();
            lookahead state = fill_lookahead(s, flush);
            if (state == lookahead::wait) return OUTCOME_NEED_INPUT;
            if (state == lookahead::drained) return common_end(s, flush);
            cur = s->current_pos;
            ahead = s->bytes_ahead;
            hash = s->insert_hash;
            match_pos = s->match_pos;
        }
        bool end = ahead >= LOOKAHEAD_RESERVE ? step(std::true_type{}) : step(std::false_type{});
        if (end) {
            save();
            end_current_block(s, 0);
            tally = tally_of();
            if (s->stream->output_available == 0) return OUTCOME_NEED_INPUT;
        }
    }
}

// The default window and memory level, with the default strategy: the
// shape the lazy routine's own instance for them takes as constants.  The
// tables lie at fixed offsets from the window in the buffer block (see
// deflateInit2_), so that one register reaches them all.
namespace default_shape {
constexpr uint32_t SPAN = 1u << 15;
constexpr uint32_t HASH_BITS = 8 + 7;
constexpr uint32_t SYMBOLS = 1u << (8 + 6);
constexpr uint32_t HEADS_AT = 2 * SPAN;
constexpr uint32_t LINKS_AT = HEADS_AT + 2 * (1u << HASH_BITS);
constexpr uint32_t SECOND_AT = LINKS_AT + 2 * SPAN;
constexpr uint32_t THIRD_AT = SECOND_AT + 2 * SPAN + 4 * SYMBOLS + 3 * SYMBOLS;
constexpr uint32_t FOURTH_AT = THIRD_AT + 2 * SPAN;

template <typename T>
T *at(uint8_t *window, uint32_t offset) {
    return reinterpret_cast<T *>(window + offset);
}

// Whether the stream has this shape, its tables where they are expected.
bool fits(const compressor_state *s) {
    uint8_t *w = s->window_buffer;
    return s->window_span == SPAN && s->hash_table_bits == HASH_BITS &&
           s->symbol_capacity == SYMBOLS && s->strategy == STRATEGY_DEFAULT &&
           s->hash_heads == at<uint16_t>(w, HEADS_AT) && s->chain_links == at<uint16_t>(w, LINKS_AT) &&
           s->second_links == at<uint16_t>(w, SECOND_AT) && s->third_links == at<uint16_t>(w, THIRD_AT) &&
           (s->fourth_links == nullptr || s->fourth_links == at<uint16_t>(w, FOURTH_AT));
}
}  // namespace default_shape

// The greedy routine's instance for the default shape: its masks, shift,
// tables and symbol buffers at constant offsets from the window (the
// symbol buffers follow the pending output, see deflateInit2_), so that
// the window's register reaches them all.
struct default_greedy_shape {
    static constexpr uint32_t SYMBOLS_AT = default_shape::SECOND_AT + 2 * default_shape::SPAN +
                                           4 * default_shape::SYMBOLS;
    // The entries of a table at `offset` in the buffer block, reached from
    // the window with the offset in the index, so that the compiler keeps no
    // register for the table.
    template <typename T, uint32_t offset>
    struct table {
        uint8_t *window;
        T &operator[](size_t i) const {
            return *reinterpret_cast<T *>(window + (offset + sizeof(T) * i));
        }
    };
    static table<uint16_t, default_shape::HEADS_AT> heads(const compressor_state *, uint8_t *window) {
        return {window};
    }
    static table<uint16_t, default_shape::LINKS_AT> links(const compressor_state *, uint8_t *window) {
        return {window};
    }
    static uint16_t *distances(const compressor_state *, uint8_t *window) {
        return default_shape::at<uint16_t>(window, SYMBOLS_AT);
    }
    static uint8_t *values(const compressor_state *, uint8_t *window) {
        return window + SYMBOLS_AT + 2 * default_shape::SYMBOLS;
    }
    static uint32_t window_mask(const compressor_state *) { return default_shape::SPAN - 1; }
    static uint32_t hash_mask(const compressor_state *) { return (1u << default_shape::HASH_BITS) - 1; }
    static uint32_t shift(const compressor_state *) {
        return (default_shape::HASH_BITS + MATCH_FLOOR - 1) / MATCH_FLOOR;
    }
    static uint32_t span(const compressor_state *) { return default_shape::SPAN; }
    static uint32_t symbols(const compressor_state *) { return default_shape::SYMBOLS; }
    static bool searching(const compressor_state *) { return true; }

    // Whether the stream has this shape (the strategy too).
    static bool fits(const compressor_state *s) {
        return default_shape::fits(s) && s->distance_buffer == distances(s, s->window_buffer) &&
               s->literal_buffer == values(s, s->window_buffer);
    }
};

strategy_outcome compress_greedy(compressor_state *s, int flush) {
    // The positions linked here go without third links.
    drop_third_links(s);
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
    if (default_greedy_shape::fits(s)) {
        switch (s->level) {
        case 1: return greedy_steps<1, default_greedy_shape>(s, flush);
        case 2: return greedy_steps<2, default_greedy_shape>(s, flush);
        default: return greedy_steps<3, default_greedy_shape>(s, flush);
        }
    }
    switch (s->level) {
    case 1: return greedy_steps<1, stream_shape>(s, flush);
    case 2: return greedy_steps<2, stream_shape>(s, flush);
    default: return greedy_steps<3, stream_shape>(s, flush);
    }
}

// The lazy routine's steps; `in_flight` links are kept and walked: 2 the
// first and second links, 3 the third links too, 4 the fourth too; `fixed`
// is the instance for the default shape (see default_shape::fits), whose
// masks, shift, strategy and table offsets are constants.
template <int in_flight, bool fixed>
strategy_outcome lazy_steps(compressor_state *s, int flush) {
    constexpr bool with_third = in_flight >= 3, with_fourth = in_flight >= 4;
    uint32_t candidate = NO_POSITION;
    const uint32_t reach = window_reach(s);
    // Working values in locals, as in the greedy routine.
    uint8_t *const window = s->window_buffer;
    using namespace default_shape;
    uint16_t *const heads = fixed ? at<uint16_t>(window, HEADS_AT) : s->hash_heads;
    uint16_t *const links = fixed ? at<uint16_t>(window, LINKS_AT) : s->chain_links;
    uint16_t *const second = fixed ? at<uint16_t>(window, SECOND_AT) : s->second_links;
    uint16_t *const third = fixed ? at<uint16_t>(window, THIRD_AT) : s->third_links;
    uint16_t *const fourth = !with_fourth ? nullptr
                             : fixed      ? at<uint16_t>(window, FOURTH_AT)
                                          : s->fourth_links;
    const uint32_t window_mask = fixed ? SPAN - 1 : s->window_mask;
    const uint32_t hash_mask = fixed ? (1u << HASH_BITS) - 1 : s->hash_table_mask;
    const uint32_t shift = fixed ? (HASH_BITS + MATCH_FLOOR - 1) / MATCH_FLOOR : s->hash_shift_count;
    // The same, for the insertion.
    const struct {
        uint8_t *window;
        uint16_t *heads, *links, *second, *third, *fourth;
        uint32_t window_mask, hash_mask, shift;
    } t = {window, heads, links, second, third, fourth, window_mask, hash_mask, shift};
    const uint32_t lazy_limit = s->lazy_limit;
    const uint32_t chain_limit = s->chain_limit;
    const uint32_t good_enough = s->good_enough_length;
    const uint32_t stop_length = uint32_t(s->stop_length);
    const int strategy = fixed ? STRATEGY_DEFAULT : s->strategy;
    uint32_t cur = s->current_pos, ahead = s->bytes_ahead, hash = s->insert_hash;
    uint32_t match_len = s->match_len, match_pos = s->match_pos;
    uint32_t prev_len = s->previous_match_len, prev_pos = s->previous_match_pos;
    int32_t pending = s->pending_literal;
    symbol_tally tally(s);
    auto insert = [&](uint32_t position) {
        return chain_tables::link_position<true, with_third, with_fourth>(t, hash, position);
    };
    auto save = [&] {
        s->current_pos = cur;
        s->bytes_ahead = ahead;
        s->insert_hash = hash;
        s->match_len = match_len;
        s->match_pos = match_pos;
        s->previous_match_len = prev_len;
        s->previous_match_pos = prev_pos;
        s->pending_literal = pending;
        tally.store(s);
    };
    for (;;) {
        if (ahead < LOOKAHEAD_RESERVE) {
            lookahead state = refill(s, flush, cur, ahead, hash, match_pos);
            if (state == lookahead::wait) {
                save();
                return OUTCOME_NEED_INPUT;
            }
            if (state == lookahead::drained) break;
        }
        if (ahead >= MATCH_FLOOR) {
            candidate = insert(cur);
            // Start loading the head the next insertion reads.
            __builtin_prefetch(heads + (((hash << shift) ^ window[cur + 3]) & hash_mask));
        }
        prev_len = match_len;
        prev_pos = match_pos;
        match_len = MATCH_FLOOR - 1;
        if (candidate != NO_POSITION && prev_len < lazy_limit && cur - candidate <= reach) {
            if (strategy != STRATEGY_HUFFMAN_ONLY) {
                uint32_t chain = prev_len >= good_enough ? chain_limit >> 2 : chain_limit;
                uint32_t stop = stop_length < ahead ? stop_length : ahead;
                uint32_t limit = cur > reach ? cur - reach : NO_POSITION;
                chain_result r = search_match_chain<in_flight>(
                    window, links, second, third, window_mask, cur, candidate, limit, chain,
                    prev_len, stop, match_pos, fourth);
                match_pos = r.position;
                match_len = r.length <= ahead ? r.length : ahead;
            }
            if (match_len <= 5 &&
                (strategy == STRATEGY_FILTERED ||
                 (match_len == MATCH_FLOOR && cur - match_pos > FAR_MATCH_DISTANCE)))
                match_len = MATCH_FLOOR - 1;
        }
        if (prev_len >= MATCH_FLOOR && match_len <= prev_len) {
            uint32_t last_insertable = cur + ahead - MATCH_FLOOR;
            bool end = tally.record(cur - 1 - prev_pos, prev_len - MATCH_FLOOR, s, cur);
            ahead -= prev_len - 1;
            uint32_t k = prev_len - 2;
            if (cur + k <= last_insertable) {
                do {
                    ++cur;
                    // Start loading the head of the next insertion.
                    __builtin_prefetch(heads + (((((hash << shift) ^ window[cur + 2]) << shift) ^
                                                  window[cur + 3]) &
                                                 hash_mask));
                    candidate = insert(cur);
                } while (--k != 0);
            } else {
                do {
                    if (++cur <= last_insertable) candidate = insert(cur);
                } while (--k != 0);
            }
            pending = 0;
            match_len = MATCH_FLOOR - 1;
            ++cur;
            if (end) {
                save();
                end_current_block(s, 0);
                tally = symbol_tally(s);
                if (s->stream->output_available == 0) return OUTCOME_NEED_INPUT;
            }
        } else if (pending) {
            bool end = tally.record(0, window[cur - 1], s, cur);
            if (end) {
                save();
                end_current_block(s, 0);
                tally = symbol_tally(s);
            }
            ++cur;
            --ahead;
            // Only the end of a block gives output, and so may fill it.
            if (end && s->stream->output_available == 0) {
                save();
                return OUTCOME_NEED_INPUT;
            }
        } else {
            pending = 1;
            ++cur;
            --ahead;
        }
    }
    save();
    if (s->pending_literal) {
        _tr_tally(s, 0, s->window_buffer[s->current_pos - 1]);
        s->pending_literal = 0;
    }
    return common_end(s, flush);
}

strategy_outcome compress_lazy(compressor_state *s, int flush) {
    if (!uses_third_links(s->level)) {
        drop_third_links(s);
    } else if (!s->third_links_kept &&
               uint64_t(s->stream->input_total) + s->stream->input_available >=
                   THIRD_LINK_MIN_INPUT) {
        rebuild_third_links(s);
        s->third_links_kept = true;
    }
    // The fourth links only beside the third; only a stream set up at those
    // levels has room for them.
    if (!s->third_links_kept || !uses_fourth_links(s->level) || s->fourth_links == nullptr) {
        s->fourth_links_kept = false;
    } else if (!s->fourth_links_kept) {
        rebuild_fourth_links(s);
        s->fourth_links_kept = true;
    }
    int in_flight = s->fourth_links_kept ? 4 : s->third_links_kept ? 3 : 2;
    if (default_shape::fits(s)) {
        if (in_flight == 4) return lazy_steps<4, true>(s, flush);
        return in_flight == 3 ? lazy_steps<3, true>(s, flush) : lazy_steps<2, true>(s, flush);
    }
    if (in_flight == 4) return lazy_steps<4, false>(s, flush);
    return in_flight == 3 ? lazy_steps<3, false>(s, flush) : lazy_steps<2, false>(s, flush);
}

// The compressor's state behind `stream`, or null (see engine_state).
compressor_state *compressor_of(codec_stream *stream) {
    return engine_state<compressor_state>(stream, ENGINE_COMPRESSOR);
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
    window_bits = window_bits_magnitude(window_bits, raw);
    if (memory_level < 1 || memory_level > 9 || method != METHOD_DEFLATE || window_bits == 0 ||
        level < 0 || level > 9 || strategy < 0 || strategy > 2)
        return RESULT_STREAM_ERROR;

    auto *s = static_cast<compressor_state *>(
        stream_alloc_uncleared(stream, 1, sizeof(compressor_state)));
    if (s == nullptr) return RESULT_MEMORY_ERROR;
    std::memset(static_cast<void *>(s), 0, sizeof(compressor_state));
    s->tag = ENGINE_COMPRESSOR;
    stream->internal = s;
    s->stream = stream;
    s->raw_mode = raw ? RAW : WRAPPED;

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

    s->symbol_capacity = 1u << (memory_level + 6);
    // All buffers share one block, in this order: the window (2 bytes per
    // position of the span), the hash heads, the links and, behind them, the
    // second links (see search_match_chain), then the pending output and the
    // symbol buffers.  The pending output has its own 4 x symbol_capacity
    // bytes, and the two symbol buffers (2 + 1 bytes per symbol) their own:
    // a block's output then never meets symbols it has yet to read.  Every
    // block fits the pending storage: a coded block is at most as long as
    // its fixed form, at most 31 bits for each of its symbol_capacity - 1
    // symbols, 7 for the end of block, 3 for the header and 16 waiting,
    // below 3.875 x symbol_capacity + 1 bytes, which leaves the bit writer's
    // 8 bytes of room for wide stores; a stored block is chosen only when it
    // is no longer than the coded form plus 3 bytes, and the stored routine
    // caps its blocks at 4 x symbol_capacity - 7 bytes.  Every part is a
    // multiple of 256 bytes long, so each starts aligned.  Nothing is
    // cleared here: the heads are made ready before the first search
    // (ready_heads), and the window and links are cleared as input reaches
    // them (define_window).
    uint32_t window_bytes = 2 * s->window_span;
    uint32_t head_bytes = s->hash_table_size * uint32_t(sizeof(uint16_t));
    uint32_t link_bytes = s->window_span * uint32_t(sizeof(uint16_t));
    uint32_t pending_bytes = 4 * s->symbol_capacity;
    uint32_t block_bytes = window_bytes + head_bytes + 2 * link_bytes + pending_bytes +
                           3 * s->symbol_capacity;
    uint32_t third_offset = block_bytes;  // the third links, after the symbols,
    block_bytes += link_bytes;
    // and behind them the fourth links, for a stream set up at the levels
    // that keep them (see compress_lazy).
    uint32_t fourth_offset = block_bytes;
    if (uses_fourth_links(level)) block_bytes += link_bytes;
    s->buffer_block = static_cast<uint8_t *>(stream_alloc_uncleared(stream, 1, block_bytes));
    if (s->buffer_block == nullptr) {
        stream->message = error_text(RESULT_MEMORY_ERROR);
        deflateEnd(stream);
        return RESULT_MEMORY_ERROR;
    }
    uint8_t *part = s->buffer_block;
    s->window_buffer = part;
    part += window_bytes;
    s->hash_heads = reinterpret_cast<uint16_t *>(part);
    part += head_bytes;
    s->chain_links = reinterpret_cast<uint16_t *>(part);
    s->second_links = s->chain_links + s->window_span;
    part += 2 * link_bytes;
    s->pending_buffer = part;
    part += pending_bytes;
    s->distance_buffer = reinterpret_cast<uint16_t *>(part);
    s->literal_buffer = part + 2 * s->symbol_capacity;
    s->third_links = reinterpret_cast<uint16_t *>(s->buffer_block + third_offset);
    if (uses_fourth_links(level))
        s->fourth_links = reinterpret_cast<uint16_t *>(s->buffer_block + fourth_offset);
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
    auto *s = compressor_of(stream);
    if (s == nullptr || stream->alloc_hook == nullptr || stream->free_hook == nullptr)
        return RESULT_STREAM_ERROR;
    stream->input_total = stream->output_total = 0;
    stream->message = nullptr;
    stream->data_kind = DATA_UNKNOWN;
    s->data_kind = DATA_UNKNOWN;
    s->pending_count = 0;
    s->pending_next = s->pending_buffer;
    if (s->raw_mode == WRAPPED_TRAILER_WRITTEN) s->raw_mode = WRAPPED;
    s->phase = s->raw_mode == RAW ? PHASE_BUSY : PHASE_INITIAL;
    stream->checksum = 1;
    s->previous_flush = FLUSH_NONE;
    _tr_init(s);
    reset_match_finder(s);
    return RESULT_OK;
}

extern "C" QELT_EXPORT int deflate(codec_stream *stream, int flush) {
    auto *s = compressor_of(stream);
    if (s == nullptr || flush < FLUSH_NONE || flush > FLUSH_FINISH) return RESULT_STREAM_ERROR;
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
        ready_heads(s, flush);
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
    if (s->raw_mode != WRAPPED) return RESULT_STREAM_END;

    append_u16_msb_first(s, stream->checksum >> 16);
    append_u16_msb_first(s, stream->checksum & 0xffff);
    drain_pending(stream);
    s->raw_mode = WRAPPED_TRAILER_WRITTEN;
    return s->pending_count == 0 ? RESULT_STREAM_END : RESULT_OK;
}

extern "C" QELT_EXPORT int deflateEnd(codec_stream *stream) {
    auto *s = compressor_of(stream);
    if (s == nullptr || stream->free_hook == nullptr) return RESULT_STREAM_ERROR;
    int32_t phase = s->phase;
    if (s->buffer_block) stream_free(stream, s->buffer_block);
    s->tag = engine_tag{};
    stream_free(stream, s);
    stream->internal = nullptr;
    return phase == PHASE_BUSY ? RESULT_DATA_ERROR : RESULT_OK;
}

extern "C" QELT_EXPORT int deflateParams(codec_stream *stream, int level, int strategy) {
    auto *s = compressor_of(stream);
    if (s == nullptr) return RESULT_STREAM_ERROR;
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
    if (switching && level_table[level].function == compress_lazy) rebuild_second_links(s);
    return result;
}

extern "C" QELT_EXPORT int deflateSetDictionary(codec_stream *stream, const uint8_t *dictionary,
                                                uint32_t length) {
    auto *s = compressor_of(stream);
    if (s == nullptr || dictionary == nullptr || s->phase != PHASE_INITIAL)
        return RESULT_STREAM_ERROR;
    stream->checksum = adler32(stream->checksum, dictionary, length);
    if (length < MATCH_FLOOR) return RESULT_OK;
    uint32_t reach = window_reach(s);
    if (length > reach) {
        dictionary += length - reach;
        length = reach;
    }
    ready_heads(s, FLUSH_NONE);
    std::memcpy(s->window_buffer, dictionary, length);
    define_window(s, length);
    s->current_pos = length;
    s->block_origin = int32_t(length);
    s->insert_hash = roll_hash(s, s->window_buffer[0], s->window_buffer[1]);
    if (level_table[s->level].function == compress_lazy) {
        for (uint32_t n = 0; n <= length - MATCH_FLOOR; ++n) chain_insert(s, n);
    } else {
        // The other routines read no second links (a change into the lazy
        // routine rebuilds them), so only the first are kept.
        const chain_tables tables(s);
        for (uint32_t n = 0; n <= length - MATCH_FLOOR; ++n)
            tables.insert<false>(s->insert_hash, n);
    }
    return RESULT_OK;
}

extern "C" QELT_EXPORT int deflateCopy(codec_stream *destination, codec_stream *source) {
    if (destination == nullptr || compressor_of(source) == nullptr) return RESULT_STREAM_ERROR;
    *destination = *source;
    return RESULT_STREAM_ERROR;
}
