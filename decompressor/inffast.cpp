// inffast.cpp: the fast code decoder: a 64-bit bit buffer refilled eight
// bytes at a time, up to four literals per refill, matches copied in wide
// pieces.
#include "inffast.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "infcodes.h"
#include "infutil.h"

namespace qelt::engine {

namespace {

// Bytes past a match that a wide copy may write before putting them back.
constexpr uint32_t copy_overrun = 32;
// Room in which any symbol fits: the longest match with its overrun.
constexpr long roomy_margin = 258 + copy_overrun;

// 16 bytes in a vector register (a compiler extension that every target has);
// a byte array would live on the stack.
typedef uint8_t bytes16 __attribute__((vector_size(16)));

// The 16 bytes at `at`, held in a register while a copy may overwrite them.
struct saved16 {
    bytes16 bytes;
    explicit saved16(const uint8_t *at) { std::memcpy(&bytes, at, 16); }
    void put_back(uint8_t *at) const { std::memcpy(at, &bytes, 16); }
};

// The 32 bytes at `at`, likewise.
struct saved32 {
    saved16 low, high;
    explicit saved32(const uint8_t *at) : low(at), high(at + 16) {}
    void put_back(uint8_t *at) const {
        low.put_back(at);
        high.put_back(at + 16);
    }
};

inline void copy8(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 8); }
inline void copy16(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 16); }

// Copies from `from` to `out` up to `end` in pieces of `piece` bytes, each
// reading only bytes already in place (`from` lies at least a piece behind):
// the first 32 bytes whatever the length, so up to 31 bytes past `end`.
template <uint32_t piece>
inline void copy_in_pieces(uint8_t *out, const uint8_t *from, uint8_t *end) {
    for (uint32_t i = 0; i < 32; i += piece) std::memcpy(out + i, from + i, piece);
    if (end - out > 32) {
        out += 32;
        from += 32;
        do {
            std::memcpy(out, from, piece);
            out += piece;
            from += piece;
        } while (out < end);
    }
}

// Copies a match of `length` bytes from `distance` bytes back, the source
// lying wholly inside the memory below `out`.  The first 32 bytes are copied
// whatever the length, which covers most matches without a branch on it; the
// copy may thus run up to 31 bytes past the match, which must be free room.
// A piece is wide only where the distance makes every byte it reads already
// written.
inline void copy_match_into_room(uint8_t *out, uint32_t distance, uint32_t length) {
    const uint8_t *from = out - distance;
    uint8_t *const end = out + length;
    if (distance >= 16) {
        copy_in_pieces<16>(out, from, end);
    } else if (distance >= 8) {
        copy_in_pieces<8>(out, from, end);
    } else if (distance == 1) {
        uint64_t pattern = 0x0101010101010101ull * *from;
        do {
            std::memcpy(out, &pattern, 8);
            std::memcpy(out + 8, &pattern, 8);
            out += 16;
        } while (out < end);
    } else {
        // Distances 2 to 7: the bytes repeat with the distance as period, so
        // once the first multiple of it that reaches 8 is written byte by
        // byte, 8-byte pieces can take their source that many bytes back.
        static constexpr uint8_t period_of[8] = {0, 0, 8, 9, 8, 10, 12, 14};
        const uint32_t period = period_of[distance];
        uint8_t *const stop = out + (period - distance) < end ? out + (period - distance) : end;
        while (out < stop) *out++ = *from++;
        from = out - period;
        while (out < end) {
            copy8(out, from);
            out += 8;
            from += 8;
        }
    }
}

// As copy_match_into_room, for a window: the up to 31 bytes past the match
// are history of a window that has gone round (its oldest bytes), so they are
// saved first and put back.  (In the caller's output they are free room, and
// putting them back would cost a load that waits on the match's stores.)
inline void copy_match(uint8_t *out, uint32_t distance, uint32_t length) {
    const saved32 saved(out + length);
    copy_match_into_room(out, distance, length);
    saved.put_back(out + length);
}

// Copies a match of up to 32 bytes whose source lies 16 or more bytes ahead
// of `out`, with 32 readable bytes there; the bytes past it are put back.
inline void copy_ahead(uint8_t *out, const uint8_t *from, uint32_t length) {
    const saved16 saved(out + length);
    copy16(out, from);
    if (length > 16) copy16(out + 16, from + 16);
    saved.put_back(out + length);
}

// Copies `length` bytes from `from`, which lies at or above `to` and may
// overlap it, reading nothing past from + length.  A 16-byte piece reads
// only bytes not yet overwritten when `from` is 16 or more bytes ahead; the
// last piece ends on the last byte and rewrites bytes with their own values.
inline void copy_forward(uint8_t *to, const uint8_t *from, uint32_t length) {
    if (length >= 16 && from - to >= 16) {
        for (uint32_t i = 0; i + 16 <= length; i += 16) copy16(to + i, from + i);
        copy16(to + length - 16, from + length - 16);
    } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

inline uint64_t low_bits(uint64_t bits, uint32_t n) { return bits & ((uint64_t{1} << n) - 1); }

// The low bits of `bits` that an entry's low byte counts.  With BMI2 one
// instruction, which reads only that byte of the entry.
template <int variant>
inline __attribute__((always_inline)) uint64_t entry_low_bits(uint64_t bits, uint32_t entry) {
#if defined(__x86_64__)
    if constexpr (variant == 1) {
        uint64_t low;
        asm("bzhi %2, %1, %0" : "=r"(low) : "rm"(bits), "r"(uint64_t{entry}));
        return low;
    }
#endif
    return low_bits(bits, entry & 0xff);
}

// Copies `count` bytes of window history that start `back` bytes before the
// window index `at`, going round the window's end; `back` is at least `count`,
// so the source lies wholly before `at` in the history.
inline void copy_from_history(uint8_t *to, const block_decoder_state *s, uint32_t at, uint32_t back,
                              uint32_t count) {
    const uint32_t size = static_cast<uint32_t>(s->window_end - s->window_start);
    const uint32_t from = at >= back ? at - back : at + size - back;
    // At most two pieces: up to the window's end, then from its start.
    const uint32_t head = count < size - from ? count : size - from;
    std::memcpy(to, s->window_start + from, head);
    std::memcpy(to + head, s->window_start, count - head);
}

// After `n` bytes were decoded straight into the caller's output (ending at
// `end`), from a window with nothing pending: delivers them as inflate_flush
// would have, and puts their last window-size bytes where the window would
// hold them, so that history, positions and window_full are as if they had
// been decoded into the window and flushed.
void settle_direct(block_decoder_state *s, codec_stream *z, const uint8_t *end, uint32_t n) {
    if (n == 0) return;
    const uint8_t *const begin = end - n;
    z->output_available -= n;
    z->output_total += n;
    if (s->check_function != nullptr) {
        s->check_value = s->check_function(s->check_value, begin, n);
        z->checksum = s->check_value;
    }
    z->output_next += n;
    const uint32_t size = static_cast<uint32_t>(s->window_end - s->window_start);
    const uint32_t at = static_cast<uint32_t>(s->write_pos - s->window_start);
    const uint32_t kept = n < size ? n : size;
    // Window index of the first kept byte, and of the byte after the last.
    uint32_t first = static_cast<uint32_t>((at + (n - kept)) % size);
    const uint32_t after = static_cast<uint32_t>((static_cast<uint64_t>(at) + n) % size);
    const uint32_t head = kept < size - first ? kept : size - first;
    std::memcpy(s->window_start + first, end - kept, head);
    if (kept > head) std::memcpy(s->window_start, end - kept + head, kept - head);
    if (static_cast<uint64_t>(at) + n >= size) s->window_full = 1;
    s->write_pos = s->read_pos = s->window_start + after;
}

}  // namespace

namespace {

// What an entry holds whatever the code's length: the symbol's value and
// flags, and in the low byte its extra bits.
constexpr uint32_t entry_template(bool literal_kind, uint32_t symbol) {
    if (literal_kind) {
        if (symbol < 256) return FAST_LITERAL | symbol << 16;
        if (symbol == 256) return FAST_EXCEPTIONAL | FAST_END_OF_BLOCK;
        if (symbol > 285) return FAST_EXCEPTIONAL;
        return decode_length_base[symbol - 257] << 16 | decode_length_extra[symbol - 257];
    }
    if (symbol >= 30) return FAST_EXCEPTIONAL;
    return decode_distance_base[symbol] << 16 | decode_distance_extra[symbol];
}

template <bool literal_kind, uint32_t n>
constexpr auto make_entry_templates() {
    std::array<uint32_t, n> templates{};
    for (uint32_t symbol = 0; symbol < n; ++symbol)
        templates[symbol] = entry_template(literal_kind, symbol);
    return templates;
}

constexpr auto literal_templates = make_entry_templates<true, 288>();
constexpr auto distance_templates = make_entry_templates<false, 32>();

// The entry of `symbol` whose code has `bits` bits at its level: the code's
// bits added to the template (extra bits included in the bits to drop).
constexpr uint32_t fast_entry(const uint32_t *templates, uint32_t symbol, uint32_t bits) {
    return templates[symbol] + (bits << 8) + bits;
}

// A canonical code's table: codes no longer than the root fill the root
// directly; longer ones share a sub-table per root pattern, sized to hold
// every code under that pattern.  Patterns no code uses stay invalid.
constexpr bool build_fast_table(const uint32_t *lengths, uint32_t n, bool literal_kind,
                                uint32_t root, uint32_t *table, uint32_t capacity) {
    const uint32_t *const templates =
        literal_kind ? literal_templates.data() : distance_templates.data();
    uint32_t count[16] = {};
    count_code_lengths(lengths, n, count);
    const uint32_t unused = count[0];
    count[0] = 0;
    uint32_t longest = 15;
    while (longest > 0 && count[longest] == 0) --longest;
    uint32_t kraft = 0;
    for (uint32_t len = 1; len <= 15; ++len) kraft += count[len] << (15 - len);
    if (kraft != 1u << 15) {
        // Only an empty code or a single one-bit code gets here: the patterns
        // no code uses drop what the decode_entry tables' dummy codes drop.
        if (longest > root) return false;
        uint32_t invalid = FAST_EXCEPTIONAL | longest << 8 | longest;
        for (uint32_t i = 0; i < (1u << root); ++i) table[i] = invalid;
        if (longest == 0) return true;
    }

    // Symbols sorted by code length, and by value within a length; the
    // unused ones (length 0) go first, out of the way, which spares a branch
    // per symbol.  The two halves of the alphabet are placed side by side,
    // the upper half's places starting after the lower half's codes of each
    // length, so that the two runs of increments do not wait on each other.
    const uint32_t half = n / 2;
    uint32_t lower_count[16] = {};
    count_code_lengths(lengths, half, lower_count);
    uint16_t lower[16] = {}, upper[16] = {};
    for (uint32_t len = 0, at = 0; len < 16; ++len) {
        lower[len] = static_cast<uint16_t>(at);
        upper[len] = static_cast<uint16_t>(at + lower_count[len]);
        at += len == 0 ? unused : count[len];
    }
    uint16_t sorted[288];
    for (uint32_t i = 0; i < half; ++i) {
        sorted[lower[lengths[i]]++] = static_cast<uint16_t>(i);
        sorted[upper[lengths[i + half]]++] = static_cast<uint16_t>(i + half);
    }
    if (n % 2 != 0) sorted[upper[lengths[n - 1]]++] = static_cast<uint16_t>(n - 1);

    uint32_t left[16];
    for (uint32_t len = 0; len < 16; ++len) left[len] = count[len];
    // `reversed` is the canonical code in input bit order; it counts up from
    // its last bit, and keeps its value when the codes grow by a bit.
    uint32_t reversed = 0;
    uint32_t position = unused;
    uint32_t next_free = 1u << root;
    uint32_t open_pattern = ~0u, sub_start = 0, sub_bits = 0;
    const uint32_t root_mask = (1u << root) - 1;
    // The root is filled as a table of 2^len entries that doubles, copying
    // itself, as len grows: a code of len bits then takes one entry, and
    // every shorter code is repeated in the upper half as its pattern is.
    // Entries that no code of at most len bits fills yet are filled later,
    // by a longer code or a link, or hold the invalid entry set above.
    const auto double_root = [table](uint32_t len) {
        const uint32_t half = 1u << (len - 1);
        if (std::is_constant_evaluated()) {
            for (uint32_t i = 0; i < half; ++i) table[half + i] = table[i];
        } else {
            std::memcpy(table + half, table, half * sizeof table[0]);
        }
    };
    for (uint32_t len = 1; len <= longest; ++len) {
        if (len > 1 && len <= root) double_root(len);
        for (uint32_t k = 0; k < count[len]; ++k) {
            uint32_t symbol = sorted[position++];
            if (len <= root) {
                table[reversed] = fast_entry(templates, symbol, len);
            } else {
                uint32_t pattern = reversed & root_mask;
                if (pattern != open_pattern) {
                    // The codes under one pattern are consecutive; the table
                    // grows until the codes still to come fill it.
                    uint32_t bits = len - root;
                    int32_t room = 1 << bits;
                    while (bits + root < longest) {
                        room -= static_cast<int32_t>(left[bits + root]);
                        if (room <= 0) break;
                        ++bits;
                        room <<= 1;
                    }
                    if (next_free + (1u << bits) > capacity) return false;
                    sub_start = next_free;
                    sub_bits = bits;
                    next_free += 1u << bits;
                    table[pattern] =
                        FAST_EXCEPTIONAL | FAST_LINK | sub_start << 16 | bits << 8 | root;
                    open_pattern = pattern;
                }
                uint32_t entry = fast_entry(templates, symbol, len - root);
                for (uint32_t i = reversed >> root; i < (1u << sub_bits); i += 1u << (len - root))
                    table[sub_start + i] = entry;
            }
            left[len]--;
            // The next code: the highest 0 among its len bits is set and
            // the 1s above it cleared (none is left after the last code).
            const uint32_t zeros = reversed ^ ((1u << len) - 1);
            const uint32_t bit = zeros == 0 ? 0 : 1u << (std::bit_width(zeros) - 1);
            reversed = zeros == 0 ? 0 : (reversed & (bit - 1)) | bit;
        }
    }
    for (uint32_t len = longest + 1; len <= root; ++len) double_root(len);
    return true;
}

constexpr bool build_both(const uint32_t *lengths, uint32_t nl, uint32_t nd, fast_tables *tables) {
    constexpr uint32_t literal_capacity = sizeof tables->literal / sizeof tables->literal[0];
    constexpr uint32_t distance_capacity = sizeof tables->distance / sizeof tables->distance[0];
    return build_fast_table(lengths, nl, true, FAST_LITERAL_BITS, tables->literal,
                            literal_capacity) &&
           build_fast_table(lengths + nl, nd, false, FAST_DISTANCE_BITS, tables->distance,
                            distance_capacity);
}

// The fixed code's packed tables, computed by the compiler.
constexpr fast_tables make_fixed_fast_tables() {
    fast_tables tables{};
    uint32_t lengths[288 + 30] = {};
    for (uint32_t i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (uint32_t i = 288; i < 288 + 30; ++i) lengths[i] = 5;
    build_both(lengths, 288, 30, &tables);
    return tables;
}

constexpr fast_tables fixed_fast = make_fixed_fast_tables();

}  // namespace

bool build_fast_tables(const uint32_t *lengths, uint32_t nl, uint32_t nd, fast_tables *tables) {
    return build_both(lengths, nl, nd, tables);
}

const fast_tables *fixed_fast_tables() { return &fixed_fast; }

namespace {

// The loop proper.  Plain statements rather than helpers taking the bit
// buffer by reference keep it in a register across the byte stores.  Only the
// low byte of bit_count is meaningful (it never exceeds 64): whole entries are
// subtracted from it, sparing the extraction of their low byte.
#define REFILL()                                \
    do {                                        \
        bits |= load64(in) << (bit_count & 63); \
        in += (~bit_count & 63) >> 3;           \
        bit_count |= 56;                        \
    } while (0)
#define CONSUME(entry)         \
    do {                       \
        bits >>= (entry)&0xff; \
        bit_count -= (entry);  \
    } while (0)
// A length or distance: the base plus the extra bits that follow the code
// (`saved` holding the bits from the code on).  Bits 12-15 of such an entry
// are clear, so the shift needs no narrower mask.
#define VALUE_OF(entry) \
    (((entry) >> 16) +  \
     static_cast<uint32_t>(entry_low_bits<variant>(saved, entry) >> (((entry) >> 8) & 63)))
#define IS_LITERAL(entry) (static_cast<int32_t>(entry) < 0)
#define LITERAL_OF(entry) static_cast<uint8_t>((entry) >> 16)
// Follows a link: drops the root bits and looks up the sub-table.
#define FOLLOW(table, entry)                                                  \
    do {                                                                      \
        CONSUME(entry);                                                       \
        entry = table[((entry) >> 16) + low_bits(bits, ((entry) >> 8) & 15)]; \
    } while (0)

// `direct`: decodes into the caller's output (the window having nothing
// pending), matches reaching further back than this call's output taking
// their first bytes from the window's history; the window is brought up to
// date on leaving.
template <int variant, bool direct>
inline __attribute__((always_inline)) int fast_loop(const fast_tables *tables,
                                                    block_decoder_state *s, codec_stream *z) {
    const uint8_t *in = z->input_next;
    uint32_t bit_count = s->bit_count;
    uint64_t bits = low_bits(s->bit_buffer, bit_count);
    uint8_t *out = direct ? z->output_next : s->write_pos;
    uint8_t *const out_end = direct ? out + z->output_available : out + window_room(s, out);
    // Where the direct loop began: the window holds the history up to here.
    uint8_t *const loop_base = out;
    // The first byte of history that lies in the memory being written: the
    // window's start, or where this call's output began (every byte from
    // there on was delivered during the call, so it is history in place).
    // Values needed only on rare paths are read from the records there, to
    // keep the hot ones in registers.
    const uint8_t *const history_base = direct ? s->output_origin : s->window_start;
    const uint32_t *const literal_table = tables->literal;
#define distance_table (tables->distance)
    constexpr uint64_t literal_mask = (1u << FAST_LITERAL_BITS) - 1;
    constexpr uint64_t distance_mask = (1u << FAST_DISTANCE_BITS) - 1;
    int r = RESULT_OK;
    uint32_t entry;

    // Input: an iteration refills at most three times, each reading 8 bytes
    // and moving on at most 7, so 32 bytes keep every read inside the input.
    // Bits: a refill leaves at least 56, enough for four literals found in
    // the root (whose codes are no longer than its 11 bits) with 12 bits left
    // for the next lookup, or for a length and distance with their extra bits
    // (48); the next root entry is looked up as soon as the symbol before is
    // dropped, with at least 11 bits (the root width) still held.
    // Room: below roomy_end any symbol fits, a match with its overrun, so
    // literals go four at a time and a match is copied at once unless its
    // source lies before history_base; from there on literals go one
    // at a time, and a match that does not fit is handed to the step
    // machine decoded, to be copied with the window's room rule.
    const uint8_t *const in_limit = z->input_available >= 32 ? in + z->input_available - 31 : in;
    uint8_t *const roomy_end = out_end - out > roomy_margin ? out_end - roomy_margin : out;
    if (!(in < in_limit && out < out_end)) goto finish;
    REFILL();
    entry = literal_table[bits & literal_mask];
    for (;;) {
        // Here at least 56 bits are held and entry is the root entry of the
        // next symbol.
        if (IS_LITERAL(entry)) {
            if (__builtin_expect(out < roomy_end, 1)) {
                CONSUME(entry);
                *out++ = LITERAL_OF(entry);
                entry = literal_table[bits & literal_mask];
                if (IS_LITERAL(entry)) {
                    CONSUME(entry);
                    *out++ = LITERAL_OF(entry);
                    entry = literal_table[bits & literal_mask];
                    if (IS_LITERAL(entry)) {
                        CONSUME(entry);
                        *out++ = LITERAL_OF(entry);
                        entry = literal_table[bits & literal_mask];
                        if (IS_LITERAL(entry)) {
                            CONSUME(entry);
                            *out++ = LITERAL_OF(entry);
                            entry = literal_table[bits & literal_mask];
                            goto next;
                        }
                    }
                }
            } else {
                CONSUME(entry);
                *out++ = LITERAL_OF(entry);
                entry = literal_table[bits & literal_mask];
                goto next;
            }
            REFILL();
        }
        if (__builtin_expect(entry & FAST_EXCEPTIONAL, 0)) {
            if (entry & FAST_LINK) {
                FOLLOW(literal_table, entry);
                if (IS_LITERAL(entry)) {
                    CONSUME(entry);
                    *out++ = LITERAL_OF(entry);
                    entry = literal_table[bits & literal_mask];
                    goto next;
                }
            }
            if (entry & FAST_EXCEPTIONAL) {
                CONSUME(entry);
                if (entry & FAST_END_OF_BLOCK) {
                    r = RESULT_STREAM_END;
                } else {
                    z->message = "invalid literal/length code";
                    r = RESULT_DATA_ERROR;
                }
                goto finish;
            }
        }
        {
            uint64_t saved = bits;
            CONSUME(entry);
            uint32_t length = VALUE_OF(entry);
            entry = distance_table[bits & distance_mask];
            if (entry & FAST_EXCEPTIONAL) {
                if (entry & FAST_LINK) FOLLOW(distance_table, entry);
                if (entry & FAST_EXCEPTIONAL) {
                    CONSUME(entry);
                    z->message = "invalid distance code";
                    r = RESULT_DATA_ERROR;
                    goto finish;
                }
            }
            saved = bits;
            CONSUME(entry);
            uint32_t distance = VALUE_OF(entry);
            // Bytes of this call's output that a match may reach; in the
            // direct loop no more than a window, as decoding into it allows.
            // The direct loop runs only with a window of the largest size,
            // which every distance fits, so its output reaches back as far
            // as it has been written.
            uint32_t behind = static_cast<uint32_t>(out - history_base);
            if (__builtin_expect(out >= roomy_end || distance > behind, 0)) {
                // In the direct loop the window's history ends at loop_base.
                const uint32_t window_back = distance - static_cast<uint32_t>(out - loop_base);
                bool has_source =
                    direct ? distance <= behind || distance_has_source(s, s->write_pos, window_back)
                           : distance_has_source(s, out, distance);
                if (!has_source) {
                    z->message = message_distance_too_far;
                    r = RESULT_DATA_ERROR;
                    goto finish;
                }
                if (length > static_cast<uint32_t>(out_end - out)) {
                    code_decoder_state *c = s->code_decoder;
                    c->copy_length = length;
                    c->copy_distance = distance;
                    c->step = STEP_MATCH_COPY;
                    goto finish;
                }
                REFILL();
                entry = literal_table[bits & literal_mask];
                // The common wrapped match: a short one whose source lies
                // wholly in the window's last 32 bytes or earlier, at least
                // 16 bytes ahead of `out`, so two 16-byte pieces read only
                // bytes not yet overwritten and nothing past window_end.
                if (!direct && distance > behind && length <= 32 && distance - behind >= 32 &&
                    static_cast<uint32_t>(s->window_end - s->window_start) - distance >= 16 &&
                    length + copy_overrun <= static_cast<uint32_t>(out_end - out)) {
                    copy_ahead(out, s->window_end - (distance - behind), length);
                    out += length;
                    if (in < in_limit && out < out_end) continue;
                    break;
                }
                if (direct && distance > behind) {
                    // The first bytes lie in the window's history, before
                    // this call's output.
                    uint32_t first = length < distance - behind ? length : distance - behind;
                    copy_from_history(out, s, static_cast<uint32_t>(s->write_pos - s->window_start),
                                      window_back, first);
                    out += first;
                    length -= first;
                } else if (distance > behind) {
                    // The history wraps: the first bytes come from the end
                    // of the window, which lies at or above `out`; the rest
                    // is an ordinary match whose source starts at window_start.
                    uint32_t first = length < distance - behind ? length : distance - behind;
                    copy_forward(out, s->window_end - (distance - behind), first);
                    out += first;
                    length -= first;
                }
                if (length == 0) {
                    // the whole match came from the end of the window
                } else if (length + copy_overrun <= static_cast<uint32_t>(out_end - out)) {
                    copy_match(out, distance, length);
                } else {
                    const uint8_t *from = out - distance;
                    for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
                }
            } else {
                REFILL();
                entry = literal_table[bits & literal_mask];
                // The direct loop's output past `out` is free room.
                if (direct)
                    copy_match_into_room(out, distance, length);
                else
                    copy_match(out, distance, length);
            }
            out += length;
            // The refill above serves the next symbol too.
            if (in < in_limit && out < out_end) continue;
            break;
        }
    next:
        if (!(in < in_limit && out < out_end)) break;
        REFILL();
    }

finish:
    // Whole bytes pulled but not used go back to the input.
    bit_count &= 0xff;
    in -= bit_count >> 3;
    bit_count &= 7;
    s->bit_buffer = static_cast<uint32_t>(low_bits(bits, bit_count));
    s->bit_count = bit_count;
    z->input_total += static_cast<uint32_t>(in - z->input_next);
    z->input_available -= static_cast<uint32_t>(in - z->input_next);
    z->input_next = in;
    if (direct)
        settle_direct(s, z, out, static_cast<uint32_t>(out - loop_base));
    else
        s->write_pos = out;
    return r;
}

#undef REFILL
#undef CONSUME
#undef IS_LITERAL
#undef VALUE_OF
#undef LITERAL_OF
#undef FOLLOW
#undef distance_table

__attribute__((target("bmi2"))) int fast_loop_bmi2(const fast_tables *tables,
                                                   block_decoder_state *s, codec_stream *z) {
    return fast_loop<1, false>(tables, s, z);
}

__attribute__((target("bmi2"))) int fast_loop_bmi2_direct(const fast_tables *tables,
                                                          block_decoder_state *s, codec_stream *z) {
    return fast_loop<1, true>(tables, s, z);
}

int fast_loop_portable(const fast_tables *tables, block_decoder_state *s, codec_stream *z) {
    return fast_loop<0, false>(tables, s, z);
}

int fast_loop_portable_direct(const fast_tables *tables, block_decoder_state *s, codec_stream *z) {
    return fast_loop<0, true>(tables, s, z);
}

using fast_loop_function = int (*)(const fast_tables *, block_decoder_state *, codec_stream *);

// BMI2's shifts by a register and its bit extraction shorten the chain from
// one symbol's table entry to the next symbol's lookup.
// Chosen at the first call; threads that race to it store the same choice.
// The window and the direct loop of one kind, chosen together.
struct fast_loop_pair {
    fast_loop_function window, direct;
};
constexpr fast_loop_pair bmi2_loops = {fast_loop_bmi2, fast_loop_bmi2_direct};
constexpr fast_loop_pair portable_loops = {fast_loop_portable, fast_loop_portable_direct};
std::atomic<const fast_loop_pair *> chosen_loop{nullptr};

bool cpu_has_bmi2() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx >> 8) & 1;
#else
    return false;
#endif
}

const fast_loop_pair *chosen_fast_loops() {
    const fast_loop_pair *chosen = chosen_loop.load(std::memory_order_relaxed);
    if (chosen == nullptr) {
        chosen = cpu_has_bmi2() ? &bmi2_loops : &portable_loops;
        chosen_loop.store(chosen, std::memory_order_relaxed);
    }
    return chosen;
}

}  // namespace

int inflate_fast(const fast_tables *tables, block_decoder_state *s, codec_stream *z) {
    return chosen_fast_loops()->window(tables, s, z);
}

namespace {
std::atomic<bool> direct_allowed{true};
}  // namespace

void allow_direct_output(bool allowed) { direct_allowed.store(allowed, std::memory_order_relaxed); }

bool direct_output_allowed() { return direct_allowed.load(std::memory_order_relaxed); }

void use_portable_fast_loops(bool portable) {
    chosen_loop.store(portable ? &portable_loops : nullptr, std::memory_order_relaxed);
}

int inflate_fast_direct(const fast_tables *tables, block_decoder_state *s, codec_stream *z) {
    return chosen_fast_loops()->direct(tables, s, z);
}

}  // namespace qelt::engine
