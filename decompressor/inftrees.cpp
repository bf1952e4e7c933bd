// inftrees.cpp: builds the decoding tables of a DEFLATE block from its code
// lengths, tests the lengths on the way, and holds the fixed code's tables.
#include "inftrees.h"

#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace qelt::engine {

namespace {

using format::FIXED_DISTANCE_SYMBOLS;
using format::FIXED_LITERAL_SYMBOLS;
using format::MAX_CODE_BITS;

// What an entry holds whatever the code's length: the symbol's value and
// flags, and in the low byte its extra bits.  Literal/length symbols 286 and
// 287 and distance symbols 30 and 31 have codes in the fixed code but no
// meaning: their entries are invalid.
constexpr decode_entry entry_template(code_kind kind, uint32_t symbol) {
    if (kind == code_kind::distance) {
        if (symbol >= static_cast<uint32_t>(format::DISTANCE_CODES)) return ENTRY_EXCEPTIONAL;
        return uint32_t{format::distance_base[symbol]} << 16 | format::distance_extra_bits[symbol];
    }
    // A code-length symbol (0 to 18) is read like a literal.
    if (symbol < static_cast<uint32_t>(format::LITERALS))
        return ENTRY_LITERAL | ENTRY_SINGLE_LITERAL | symbol << 16;
    if (symbol == static_cast<uint32_t>(format::END_BLOCK))
        return ENTRY_EXCEPTIONAL | ENTRY_END_OF_BLOCK;
    if (symbol >= static_cast<uint32_t>(format::LITERAL_SYMBOLS)) return ENTRY_EXCEPTIONAL;
    const uint32_t length_code = symbol - (format::END_BLOCK + 1);
    return uint32_t{format::length_base[length_code]} << 16 |
           format::length_extra_bits[length_code];
}

template <code_kind kind, uint32_t n>
constexpr auto make_entry_templates() {
    std::array<decode_entry, n> templates{};
    for (uint32_t symbol = 0; symbol < n; ++symbol)
        templates[symbol] = entry_template(kind, symbol);
    return templates;
}

constexpr auto literal_templates =
    make_entry_templates<code_kind::literal_length, FIXED_LITERAL_SYMBOLS>();
constexpr auto distance_templates =
    make_entry_templates<code_kind::distance, FIXED_DISTANCE_SYMBOLS>();

// The entry of `symbol` whose code has `bits` bits at its level: the code's
// bits added to the template (extra bits included in the bits to drop).
constexpr decode_entry entry_of(const decode_entry *templates, uint32_t symbol, uint32_t bits) {
    return templates[symbol] + (bits << 8) + bits;
}

using format::reversed_code;

// The widest root, and each value below 2^that in reverse order: a code the
// root holds whole is reversed with one lookup and a shift.
constexpr uint32_t WIDEST_ROOT_BITS = 11;
constexpr auto make_reversed_root_codes() {
    std::array<uint16_t, 1u << WIDEST_ROOT_BITS> reversed{};
    for (uint32_t code = 0; code < reversed.size(); ++code)
        reversed[code] = static_cast<uint16_t>(reversed_code(code, WIDEST_ROOT_BITS));
    return reversed;
}
constexpr auto reversed_root_codes = make_reversed_root_codes();

// As reversed_code, for len up to WIDEST_ROOT_BITS.
constexpr uint32_t reversed_root_code(uint32_t code, uint32_t len) {
    return uint32_t{reversed_root_codes[code]} >> (WIDEST_ROOT_BITS - len);
}

constexpr uint32_t root_bits_of(code_kind kind) {
    return kind == code_kind::literal_length ? LITERAL_ROOT_BITS
           : kind == code_kind::distance     ? DISTANCE_ROOT_BITS
                                             : CODE_LENGTH_ROOT_BITS;
}

// What pairs must fill for a block to decode through them: a share of the
// literal root, in 2048ths, and a share of the entries its literals fill,
// in tenths.  Short of either, the pairs save less than handling them costs
// every literal that comes alone and the block's table.
constexpr uint32_t PAIRED_ROOT_SHARE = 256;
constexpr uint32_t PAIRED_LITERAL_TENTHS = 3;

// Makes the root entries of every two literals whose codes fit the root
// together into pairs (see ENTRY_SECOND_LITERAL), given the symbols sorted
// by code length from `first` on (`count` of each length, of which the
// first `literals` are literals), each code's root pattern at the same
// place, and the longest code the root holds; true if it did, which it does
// only where the pairs fill PAIRED_ROOT_SHARE of the root.  Only the pairs'
// entries are written, a pair's pattern repeated over the bits after both
// codes, so the work is that of the pairs the code makes likely.
constexpr bool pair_root_literals(decode_entry *table, const uint16_t *sorted,
                                  const uint16_t *reversed_at, uint32_t first,
                                  const uint32_t count[16], const uint32_t literals[16],
                                  uint32_t longest_in_root) {
    constexpr uint32_t root = LITERAL_ROOT_BITS;
    // The root entries the pairs would fill: for each first literal of len
    // bits, those that second literals fill of a root of the bits left; and
    // those that literals fill.
    uint32_t paired = 0, filled = 0;
    for (uint32_t len = 1; len < root; ++len) {
        uint32_t second = 0;
        for (uint32_t second_len = 1; len + second_len <= root; ++second_len)
            second += literals[second_len] << (root - len - second_len);
        paired += literals[len] * second;
        filled += literals[len] << (root - len);
    }
    filled += literals[root];
    if (paired < PAIRED_ROOT_SHARE || paired * 10 < filled * PAIRED_LITERAL_TENTHS) return false;
    // The places of each length's literals.
    uint32_t begin[root + 1] = {}, end[root + 1] = {};
    for (uint32_t len = 1, at = first; len <= longest_in_root; ++len) {
        begin[len] = at;
        end[len] = at + literals[len];
        at += count[len];
    }
    for (uint32_t len = 1; len < root; ++len) {
        for (uint32_t a = begin[len]; a < end[len]; ++a) {
            const uint32_t pattern = reversed_at[a];
            // The single entry of the first literal, read before its pairs
            // are written over it.
            const decode_entry single = table[pattern];
            for (uint32_t second_len = 1; len + second_len <= root; ++second_len) {
                const decode_entry pair_base =
                    (single & ~ENTRY_SINGLE_LITERAL) + second_len + ENTRY_SECOND_LITERAL;
                const uint32_t step = 1u << (len + second_len);
                for (uint32_t b = begin[second_len]; b < end[second_len]; ++b) {
                    const decode_entry entry = pair_base + (uint32_t{sorted[b]} << 24);
                    for (uint32_t i = pattern | uint32_t{reversed_at[b]} << len; i < (1u << root);
                         i += step)
                        table[i] = entry;
                }
            }
        }
    }
    return true;
}

// A canonical code's table: codes no longer than the root fill the root
// directly; longer ones share a sub-table per root pattern, sized to hold
// every code under that pattern.  The code is tested first: the sum over the
// codes of 2^(15 - length) is 2^15 for a complete code, above it for an
// over-subscribed one.
// With `pairing`, a literal/length table's root also takes pairs of
// literals, and `paired` tells whether it did.
template <bool pairing = false>
constexpr int build_table(const uint8_t *lengths, uint32_t n, code_kind kind, decode_entry *table,
                          uint32_t capacity, bool *paired = nullptr) {
    if constexpr (pairing) *paired = false;
    const decode_entry *const templates =
        kind == code_kind::distance ? distance_templates.data() : literal_templates.data();
    const uint32_t root = root_bits_of(kind);
    static_assert(LITERAL_ROOT_BITS <= WIDEST_ROOT_BITS && DISTANCE_ROOT_BITS <= WIDEST_ROOT_BITS &&
                  CODE_LENGTH_ROOT_BITS <= WIDEST_ROOT_BITS);
    // The lower half of the alphabet is counted apart for the sorting below,
    // and for pairing, the literals of the upper half apart from the rest.
    const uint32_t half = n / 2;
    uint32_t lower_count[16], count[16], literal_count[16];
    count_code_lengths(lengths, half, lower_count);
    if constexpr (pairing) {
        const uint32_t upper_literals = format::LITERALS - half;
        count_code_lengths(lengths + half, upper_literals, literal_count);
        count_code_lengths(lengths + half + upper_literals, n - half - upper_literals, count);
        for (uint32_t len = 0; len < 16; ++len) {
            literal_count[len] += lower_count[len];
            count[len] += literal_count[len];
        }
    } else {
        count_code_lengths(lengths + half, n - half, count);
        for (uint32_t len = 0; len < 16; ++len) count[len] += lower_count[len];
    }
    const uint32_t unused = count[0];
    count[0] = 0;
    uint32_t longest = MAX_CODE_BITS;
    while (longest > 0 && count[longest] == 0) --longest;
    uint32_t kraft = 0;
    for (uint32_t len = 1; len <= MAX_CODE_BITS; ++len)
        kraft += count[len] << (MAX_CODE_BITS - len);
    if (kraft > 1u << MAX_CODE_BITS) return RESULT_DATA_ERROR;
    if (kraft != 1u << MAX_CODE_BITS) {
        // Usable short of complete are only no code at all and a single code
        // of one bit; the patterns no code uses drop the longest code's bits.
        if (longest > 1) return RESULT_BUFFER_ERROR;
        decode_entry invalid = ENTRY_EXCEPTIONAL | longest << 8 | longest;
        // A code-length code of one symbol reads its other pattern as that
        // symbol too: its reader looks only at the value and the bits.
        if (kind == code_kind::code_length && longest == 1) {
            uint32_t symbol = 0;
            while (lengths[symbol] == 0) ++symbol;
            invalid = entry_of(templates, symbol, 1);
        }
        for (uint32_t i = 0; i < (1u << root); ++i) table[i] = invalid;
        if (longest == 0) return RESULT_OK;
    }

    // Symbols sorted by code length, and by value within a length; the
    // unused ones (length 0) go first, out of the way, which spares a branch
    // per symbol.  The two halves of the alphabet are placed side by side,
    // the upper half's places starting after the lower half's codes of each
    // length, so that the two runs of increments do not wait on each other.
    uint16_t lower[16] = {}, upper[16] = {};
    for (uint32_t len = 0, at = 0; len < 16; ++len) {
        lower[len] = static_cast<uint16_t>(at);
        upper[len] = static_cast<uint16_t>(at + lower_count[len]);
        at += len == 0 ? unused : count[len];
    }
    uint16_t sorted[FIXED_LITERAL_SYMBOLS];
    for (uint32_t i = 0; i < half; ++i) {
        sorted[lower[lengths[i]]++] = static_cast<uint16_t>(i);
        sorted[upper[lengths[i + half]]++] = static_cast<uint16_t>(i + half);
    }
    if (n % 2 != 0) sorted[upper[lengths[n - 1]]++] = static_cast<uint16_t>(n - 1);

    uint32_t left[16];
    for (uint32_t len = 0; len < 16; ++len) left[len] = count[len];
    // Each root code's pattern, by its place in `sorted`.
    uint16_t reversed_at[FIXED_LITERAL_SYMBOLS];
    // `canonical` is the code as RFC 1951 counts it (first bit highest): one
    // more per code, doubled as the codes grow by a bit; its reverse, the
    // code in input bit order, is looked up apart from that count, so that
    // the codes do not wait on each other.
    uint32_t canonical = 0;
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
        if (std::is_constant_evaluated() || half < 32) {
            for (uint32_t i = 0; i < half; ++i) table[half + i] = table[i];
        } else {
            // In pieces of 128 bytes: a short copy of a known size is a few
            // vector moves, where a copy of a run-time size starts slowly.
            // Straight from half to half, which never overlap: a piece held
            // in an array between would be stored on the stack too.
            for (uint32_t i = 0; i < half; i += 32)
                std::memcpy(table + half + i, table + i, 32 * sizeof(decode_entry));
        }
    };
    // The codes that the root holds whole, one entry each as the root grows.
    const uint32_t longest_in_root = longest < root ? longest : root;
    for (uint32_t len = 1; len <= longest_in_root; ++len) {
        if (len > 1) {
            double_root(len);
            canonical <<= 1;
        }
        const decode_entry code_bits = (len << 8) + len;
        for (const uint32_t end = position + count[len]; position < end; ++position) {
            const uint32_t reversed = reversed_root_code(canonical++, len);
            table[reversed] = templates[sorted[position]] + code_bits;
            if constexpr (pairing) reversed_at[position] = static_cast<uint16_t>(reversed);
        }
    }
    for (uint32_t len = longest_in_root + 1; len <= root; ++len) double_root(len);
    if constexpr (pairing)
        *paired = pair_root_literals(table, sorted, reversed_at, unused, count, literal_count,
                                     longest_in_root);
    // The longer codes, in sub-tables linked from the root.
    for (uint32_t len = root + 1; len <= longest; ++len) {
        canonical <<= 1;
        for (uint32_t k = 0; k < count[len]; ++k) {
            const uint32_t symbol = sorted[position++];
            const uint32_t reversed = reversed_code(canonical++, len);
            const uint32_t pattern = reversed & root_mask;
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
                // No usable code needs more than the capacity; the test
                // keeps a miscount from writing past the table.
                if (next_free + (1u << bits) > capacity) return RESULT_DATA_ERROR;
                sub_start = next_free;
                sub_bits = bits;
                next_free += 1u << bits;
                table[pattern] =
                    ENTRY_EXCEPTIONAL | ENTRY_LINK | sub_start << 16 | bits << 8 | root;
                open_pattern = pattern;
            }
            const decode_entry entry = entry_of(templates, symbol, len - root);
            for (uint32_t i = reversed >> root; i < (1u << sub_bits); i += 1u << (len - root))
                table[sub_start + i] = entry;
            left[len]--;
        }
    }
    return RESULT_OK;
}

// The fixed code's tables (RFC 1951, 3.2.6), computed by the compiler.
constexpr decoding_tables make_fixed_tables() {
    decoding_tables tables{};
    uint8_t lengths[FIXED_LITERAL_SYMBOLS] = {};
    for (uint32_t i = 0; i < FIXED_LITERAL_SYMBOLS; ++i)
        lengths[i] = static_cast<uint8_t>(format::fixed_literal_length(i));
    build_table(lengths, FIXED_LITERAL_SYMBOLS, code_kind::literal_length, tables.literal,
                LITERAL_TABLE_SIZE);
    for (uint32_t i = 0; i < FIXED_DISTANCE_SYMBOLS; ++i)
        lengths[i] = format::FIXED_DISTANCE_LENGTH;
    build_table(lengths, FIXED_DISTANCE_SYMBOLS, code_kind::distance, tables.distance,
                DISTANCE_TABLE_SIZE);
    return tables;
}

constexpr decoding_tables fixed_tables = make_fixed_tables();

// The messages of codes that no table can be built from, by alphabet.
struct code_messages {
    const char *oversubscribed;
    const char *incomplete;
};

constexpr code_messages messages_of(code_kind kind) {
    switch (kind) {
        case code_kind::literal_length:
            return {"oversubscribed literal/length tree", "incomplete literal/length tree"};
        case code_kind::distance:
            return {"oversubscribed distance tree", "incomplete distance tree"};
        default:
            return {"oversubscribed dynamic bit lengths tree",
                    "incomplete dynamic bit lengths tree"};
    }
}

// A builder's result as the block decoder sees it: RESULT_OK, or
// RESULT_DATA_ERROR with the message of what is wrong with the code.
int with_message(int result, code_kind kind, codec_stream *stream) {
    if (result == RESULT_OK) return RESULT_OK;
    stream->message = result == RESULT_DATA_ERROR ? messages_of(kind).oversubscribed
                                                  : messages_of(kind).incomplete;
    return RESULT_DATA_ERROR;
}

}  // namespace

int build_decoding_table(const uint8_t *lengths, uint32_t n, code_kind kind, decode_entry *table,
                         uint32_t capacity) {
    return build_table(lengths, n, kind, table, capacity);
}

int inflate_trees_bits(const uint8_t *lengths, decode_entry *table, codec_stream *stream) {
    int result = build_table(lengths, format::CODE_LENGTH_SYMBOLS, code_kind::code_length, table,
                             CODE_LENGTH_TABLE_SIZE);
    // Without a code-length code no length can be read: incomplete too.
    bool empty = true;
    for (int i = 0; i < format::CODE_LENGTH_SYMBOLS; ++i) empty &= lengths[i] == 0;
    if (result == RESULT_OK && empty) result = RESULT_BUFFER_ERROR;
    return with_message(result, code_kind::code_length, stream);
}

int inflate_trees_dynamic(uint32_t literal_count, uint32_t distance_count, const uint8_t *lengths,
                          bool may_pair, decoding_tables *tables, codec_stream *stream) {
    tables->paired = false;
    int result = with_message(
        may_pair ? build_table<true>(lengths, literal_count, code_kind::literal_length,
                                     tables->literal, LITERAL_TABLE_SIZE, &tables->paired)
                 : build_table(lengths, literal_count, code_kind::literal_length, tables->literal,
                               LITERAL_TABLE_SIZE),
        code_kind::literal_length, stream);
    if (result != RESULT_OK) return result;

    return with_message(build_table(lengths + literal_count, distance_count, code_kind::distance,
                                    tables->distance, DISTANCE_TABLE_SIZE),
                        code_kind::distance, stream);
}

const decoding_tables *inflate_trees_fixed() { return &fixed_tables; }

namespace {
std::atomic<bool> pairing_allowed{true};
}  // namespace

void allow_paired_literals(bool allowed) {
    pairing_allowed.store(allowed, std::memory_order_relaxed);
}

bool paired_literals_allowed() { return pairing_allowed.load(std::memory_order_relaxed); }

}  // namespace qelt::engine
