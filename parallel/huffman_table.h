// huffman_table.h: the decoding tables of the parallel reader's own block
// decoder: a root table indexed by the next bits of the input, with
// sub-tables for the longer codes, built from a dynamic block's code lengths
// or from the fixed code.
#pragma once

#include <cstdint>

namespace qelt::parallel {

// One table entry, 32 bits: the bits it takes in bits 0-7 (the code's whole
// length, and for a length or a distance its extra bits too; 0 in a
// sub-table link), a small number in bits 8-12 (for a length or a distance
// the code's length, at which its extra bits begin; for a link the
// sub-table's index bits), flags in bits 13-15 and 31, and the value (byte,
// base, or sub-table offset) in bits 16-30.  An entry with none of the flags
// is a length or a distance, its base in the value.  The flag of a literal
// is the sign bit, so that the hot test is one instruction, and the rare
// kinds share one test.
constexpr uint32_t ENTRY_SUBTABLE = 1u << 13;   // the value is the sub-table's offset, the number its index bits
constexpr uint32_t ENTRY_END_BLOCK = 1u << 14;  // the end-of-block code
constexpr uint32_t ENTRY_INVALID = 1u << 15;    // no symbol has this code, or a symbol the stream may not use
constexpr uint32_t ENTRY_EXCEPTIONAL = ENTRY_SUBTABLE | ENTRY_END_BLOCK | ENTRY_INVALID;
constexpr uint32_t ENTRY_LITERAL = 1u << 31;

constexpr uint32_t entry_length(uint32_t e) { return e & 0xff; }
constexpr uint32_t entry_number(uint32_t e) { return (e >> 8) & 31; }
constexpr uint32_t entry_value(uint32_t e) { return (e >> 16) & 0x7fff; }
constexpr bool entry_is_literal(uint32_t e) { return static_cast<int32_t>(e) < 0; }
constexpr uint8_t entry_byte(uint32_t e) { return static_cast<uint8_t>(e >> 16); }
// A length or a distance: its base plus the extra bits among `bits`, the
// input from its code on.
constexpr uint32_t entry_base_value(uint32_t e, uint64_t bits) {
    return entry_value(e) +
           static_cast<uint32_t>((bits & ((uint64_t{1} << entry_length(e)) - 1)) >> entry_number(e));
}
constexpr uint32_t make_entry(uint32_t length, uint32_t flags, uint32_t number, uint32_t value) {
    return length | number << 8 | flags | value << 16;
}

// How a set of code lengths stands as a prefix code.
enum class code_shape { complete, single, empty, incomplete, oversubscribed };

// Classifies `count` lengths (0 to 15 each; 0: the symbol is unused).
// `single` is one code of length 1, the one incomplete code the format's
// decoders accept.
code_shape classify_lengths(const uint8_t *lengths, unsigned count);

// A table for one alphabet.  `ROOT_BITS` index the root; the capacity holds
// the root and the largest set of sub-tables that codes of up to
// `MAX_LENGTH` bits can need with that root (each symbol longer than the
// root adds at most one sub-table of 2^(MAX_LENGTH - ROOT_BITS) entries).
template <unsigned ROOT_BITS, unsigned MAX_SYMBOLS, unsigned MAX_LENGTH>
struct decode_table {
    static constexpr unsigned root_bits = ROOT_BITS;
    static constexpr unsigned max_length = MAX_LENGTH;
    static constexpr unsigned capacity =
        (1u << ROOT_BITS) + (MAX_LENGTH > ROOT_BITS ? MAX_SYMBOLS << (MAX_LENGTH - ROOT_BITS) : 0);
    uint32_t entries[capacity];
};

using literal_table = decode_table<10, 288, 15>;
using distance_table = decode_table<8, 32, 15>;
using length_code_table = decode_table<7, 19, 7>;

// Builds the table of the literal/length code (`count` lengths, 257 to 288),
// the distance code (1 to 32) or the code-length code (19).  The caller has
// classified the lengths: an oversubscribed set is never passed; the codes an
// incomplete set leaves free decode as ENTRY_INVALID.
void build_literal_table(literal_table &table, const uint8_t *lengths, unsigned count);
void build_distance_table(distance_table &table, const uint8_t *lengths, unsigned count);
void build_length_code_table(length_code_table &table, const uint8_t *lengths);

// The fixed code's two tables, built once per process.
const literal_table &fixed_literal_table();
const distance_table &fixed_distance_table();

// Follows a sub-table link `e` of the root entry for the next bits `bits`.
template <typename Table>
inline uint32_t follow_subtable(const Table &table, uint32_t e, uint64_t bits) {
    return table.entries[entry_value(e) +
                         ((bits >> Table::root_bits) & ((1u << entry_number(e)) - 1))];
}

// Looks up the entry for the next bits `bits` (first stream bit lowest).
template <typename Table>
inline uint32_t look_up(const Table &table, uint64_t bits) {
    uint32_t e = table.entries[bits & ((1u << Table::root_bits) - 1)];
    if (e & ENTRY_SUBTABLE) e = follow_subtable(table, e, bits);
    return e;
}

}  // namespace qelt::parallel
