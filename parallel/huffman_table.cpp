// huffman_table.cpp: building the parallel reader's decoding tables from
// code lengths, and the fixed code's tables.
#include "parallel/huffman_table.h"

#include "frame/deflate_format.h"

namespace qelt::parallel {

namespace {

namespace fmt = qelt::format;

// Fills `table` for the canonical code of `lengths`; `entry_of(symbol,
// length)` gives a symbol's entry.  Every index no code reaches stays
// ENTRY_INVALID.
template <typename Table, typename EntryOf>
void build(Table &table, const uint8_t *lengths, unsigned count, EntryOf entry_of) {
    constexpr uint32_t root = Table::root_bits;
    constexpr uint32_t root_size = 1u << root;
    const uint32_t invalid = make_entry(0, ENTRY_INVALID, 0, 0);

    uint32_t length_count[16] = {};
    for (unsigned s = 0; s < count; ++s) ++length_count[lengths[s]];
    // Unused symbols get no code; left in, their count would be added to the first code of length
    // 1 and shift every code after it.
    length_count[0] = 0;
    uint32_t next_code[16] = {};
    // The first code of each length follows the last one of the length before, with a zero bit
    // added: lengths 2, 1, 3, 3 give first codes 0, 10 and 110 in binary.
    for (uint32_t len = 1, code = 0; len <= 15; ++len) {
        code = (code + length_count[len - 1]) << 1;
        next_code[len] = code;
    }

    // Sub-table sizes: the longest code under each root prefix.
    uint8_t longest[root_size] = {};
    uint32_t codes[fmt::FIXED_LITERAL_SYMBOLS];
    for (unsigned s = 0; s < count; ++s) {
        uint32_t len = lengths[s];
        if (len == 0) continue;
        // Reversed because the tables are indexed with the first stream bit lowest. Symbols of one
        // length take consecutive codes in symbol order.
        codes[s] = fmt::reversed_code(next_code[len]++, len);
        if (len > root) {
            uint8_t &l = longest[codes[s] & (root_size - 1)];
            if (len > l) l = static_cast<uint8_t>(len);
        }
    }
    for (uint32_t i = 0; i < root_size; ++i) table.entries[i] = invalid;
    uint32_t used = root_size;
    for (uint32_t p = 0; p < root_size; ++p) {
        if (longest[p] == 0) continue;
        // With a root of 10 bits, a prefix whose longest code has 13 bits gets a sub-table of 8
        // entries. All links must be in place before the symbols are entered, since long codes
        // find their sub-table through them.
        uint32_t bits = longest[p] - root;
        table.entries[p] = make_entry(0, ENTRY_SUBTABLE, bits, used);
        for (uint32_t i = 0; i < (1u << bits); ++i) table.entries[used + i] = invalid;
        used += 1u << bits;
    }
    for (unsigned s = 0; s < count; ++s) {
        uint32_t len = lengths[s];
        if (len == 0) continue;
        uint32_t e = entry_of(s, len);
        uint32_t code = codes[s];
        if (len <= root) {
            // The index bits above a short code belong to what follows it, so its entry is
            // repeated for each value of them: a 3-bit code fills 128 of 1024 root entries.
            for (uint32_t i = code; i < root_size; i += 1u << len) table.entries[i] = e;
        } else {
            uint32_t head = table.entries[code & (root_size - 1)];
            uint32_t base = entry_value(head), bits = entry_number(head);
            for (uint32_t i = code >> root; i < (1u << bits); i += 1u << (len - root))
                table.entries[base + i] = e;
        }
    }
}

uint32_t literal_entry(unsigned symbol, uint32_t len) {
    if (symbol < 256) return make_entry(len, ENTRY_LITERAL, 0, symbol);
    if (symbol == 256) return make_entry(len, ENTRY_END_BLOCK, 0, 0);
    unsigned i = symbol - 257;
    // Symbols past the last length code have a place in the fixed code, so they take up their
    // codes but decode as invalid.
    if (i >= fmt::LENGTH_CODES) return make_entry(len, ENTRY_INVALID, 0, 0);
    return make_entry(len + fmt::length_extra_bits[i], 0, len, fmt::length_base[i]);
}

// Distances are packed as lengths are: symbol 4 with a 5-bit code has base 5 and one extra bit, so
// its entry takes 6 bits and the extra bit starts at bit 5.
uint32_t distance_entry(unsigned symbol, uint32_t len) {
    if (symbol >= fmt::DISTANCE_CODES) return make_entry(len, ENTRY_INVALID, 0, 0);
    return make_entry(len + fmt::distance_extra_bits[symbol], 0, len, fmt::distance_base[symbol]);
}

struct fixed_tables {
    literal_table literal;
    distance_table distance;
};

const fixed_tables &fixed() {
    // Initialising a local static is thread-safe, so concurrent first callers share one finished
    // pair.
    static const fixed_tables *tables = [] {
        static fixed_tables t;
        uint8_t lengths[fmt::FIXED_LITERAL_SYMBOLS];
        for (unsigned s = 0; s < fmt::FIXED_LITERAL_SYMBOLS; ++s)
            lengths[s] = static_cast<uint8_t>(fmt::fixed_literal_length(s));
        build_literal_table(t.literal, lengths, fmt::FIXED_LITERAL_SYMBOLS);
        // Overwrites the literal lengths, so the literal table must be built by now.
        for (unsigned s = 0; s < fmt::FIXED_DISTANCE_SYMBOLS; ++s)
            lengths[s] = fmt::FIXED_DISTANCE_LENGTH;
        build_distance_table(t.distance, lengths, fmt::FIXED_DISTANCE_SYMBOLS);
        return &t;
    }();
    return *tables;
}

}  // namespace

code_shape classify_lengths(const uint8_t *lengths, unsigned count) {
    uint32_t length_count[16] = {};
    for (unsigned s = 0; s < count; ++s) ++length_count[lengths[s]];
    int32_t left = 1;
    unsigned used = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        // `left` counts the codes of this length still free: lengths 1, 2, 2 take it from 1 to 1
        // and then to 0, a complete code.
        left = left * 2 - static_cast<int32_t>(length_count[len]);
        used += length_count[len];
        if (left < 0) return code_shape::oversubscribed;
    }
    if (left == 0) return code_shape::complete;
    if (used == 0) return code_shape::empty;
    if (used == 1 && length_count[1] == 1) return code_shape::single;
    return code_shape::incomplete;
}

void build_literal_table(literal_table &table, const uint8_t *lengths, unsigned count) {
    build(table, lengths, count, literal_entry);
}

void build_distance_table(distance_table &table, const uint8_t *lengths, unsigned count) {
    build(table, lengths, count, distance_entry);
}

void build_length_code_table(length_code_table &table, const uint8_t *lengths) {
    // Code-length symbols carry the literal flag, so one test of it rejects codes that no symbol
    // has.
    build(table, lengths, fmt::CODE_LENGTH_SYMBOLS,
          [](unsigned symbol, uint32_t len) { return make_entry(len, ENTRY_LITERAL, 0, symbol); });
}

const literal_table &fixed_literal_table() { return fixed().literal; }
const distance_table &fixed_distance_table() { return fixed().distance; }

}  // namespace qelt::parallel
