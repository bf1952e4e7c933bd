// huffman_table.h: the decoding tables of the parallel reader's own block
// decoder: a root table indexed by the next bits of the input, with
// sub-tables for the longer codes, built from a dynamic block's code lengths
// or from the fixed code.
#pragma once

#include <cstdint>

namespace qelt::parallel {

// One table entry, 32 bits: the code's whole length in bits 0-3 (a code of
// 16 bits does not exist, so 4 bits hold every length), the kind in bits
// 4-7, a small number (extra bits or sub-table index bits) in bits 8-12 and
// the value (byte, base, or sub-table offset) in bits 16-31.
enum entry_kind : uint32_t {
    ENTRY_LITERAL = 0,
    ENTRY_BASE = 1,  // a length or a distance: base in the value, extra bits in the number
    ENTRY_END_BLOCK = 2,
    ENTRY_INVALID = 3,   // no symbol has this code, or a symbol the stream may not use
    ENTRY_SUBTABLE = 4,  // the value is the sub-table's offset, the number its index bits
};

constexpr uint32_t entry_length(uint32_t e) { return e & 15; }
constexpr uint32_t entry_kind_of(uint32_t e) { return (e >> 4) & 15; }
constexpr uint32_t entry_number(uint32_t e) { return (e >> 8) & 31; }
constexpr uint32_t entry_value(uint32_t e) { return e >> 16; }
constexpr uint32_t make_entry(uint32_t length, uint32_t kind, uint32_t number, uint32_t value) {
    return length | kind << 4 | number << 8 | value << 16;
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

// Looks up the entry for the next bits `bits` (first stream bit lowest).
template <typename Table>
inline uint32_t look_up(const Table &table, uint64_t bits) {
    uint32_t e = table.entries[bits & ((1u << Table::root_bits) - 1)];
    if (entry_kind_of(e) == ENTRY_SUBTABLE)
        e = table.entries[entry_value(e) +
                          ((bits >> Table::root_bits) & ((1u << entry_number(e)) - 1))];
    return e;
}

}  // namespace qelt::parallel
