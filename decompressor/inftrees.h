// inftrees.h: decoding tables of DEFLATE prefix codes: the packed entry that
// both code decoders read, the builder of root and sub-tables with its test
// of the code lengths, and the fixed code's tables.
#pragma once

#include <cstdint>

#include "frame/deflate_format.h"
#include "qelt.h"

namespace qelt::engine {

// One table entry, packed into a word so that one load yields everything a
// symbol needs:
//   bits 0-7    bits to drop: the code (at this level) and its extra bits;
//               of a link, the root's index bits; of a pair of literals,
//               both codes
//   bits 8-11   bits of the code at this level (of a pair, the first
//               literal's); of a link, the sub-table's index bits
//   bit 12      a link to a sub-table, whose entries start at the value
//   bit 13      of a literal, a second literal follows in bits 24-31 (a
//               root entry whose first code leaves room for the second's);
//               otherwise the end of block
//   bit 14      a literal (or code-length symbol)
//   bit 15      not a literal or base: a link, the end of block, or a
//               pattern that no usable symbol has
//   bits 16-30  the value: literal (or code-length symbol) in bits 16-23,
//               base length or distance, sub-table start
//   bits 24-31  of a pair of literals, the second; bit 31 of any other
//               literal set, so that a table without pairs tells its
//               literals by the sign alone
// A decoder that takes one symbol at a time reads a pair as its first
// literal: the code's bits and the value's low byte.
using decode_entry = uint32_t;

inline constexpr decode_entry ENTRY_LINK = 1u << 12;
inline constexpr decode_entry ENTRY_END_OF_BLOCK = 1u << 13;
inline constexpr decode_entry ENTRY_SECOND_LITERAL = 1u << 13;
inline constexpr decode_entry ENTRY_LITERAL = 1u << 14;
inline constexpr decode_entry ENTRY_EXCEPTIONAL = 1u << 15;
inline constexpr decode_entry ENTRY_SINGLE_LITERAL = 1u << 31;

constexpr uint32_t entry_drop_bits(decode_entry entry) { return entry & 0xff; }
constexpr uint32_t entry_code_bits(decode_entry entry) { return (entry >> 8) & 15; }
constexpr uint32_t entry_value(decode_entry entry) { return (entry >> 16) & 0x7fff; }
constexpr bool entry_is_literal(decode_entry entry) { return (entry & ENTRY_LITERAL) != 0; }
// The (first) literal of a literal entry.
constexpr uint32_t entry_literal(decode_entry entry) { return (entry >> 16) & 0xff; }
// Extra bits of a base entry: what it drops beyond its code.
constexpr uint32_t entry_extra_bits(decode_entry entry) {
    return entry_drop_bits(entry) - entry_code_bits(entry);
}
// The bits that must be held before the entry can be used: a link's root
// bits, otherwise the code's own bits (the extra bits are read after them).
constexpr uint32_t entry_needed_bits(decode_entry entry) {
    return entry & ENTRY_LINK ? entry_drop_bits(entry) : entry_code_bits(entry);
}

// Index bits of the root tables.  A root of 11 bits holds every literal
// whose code is that short, so that the fast decoder finds most symbols with
// one lookup, and its masks are constants there (a root sized to each code
// would cost the fast loop a register more than it saves in filling); the
// code-length code's codes are at most 7 bits long, so its table needs no
// sub-tables.
inline constexpr uint32_t LITERAL_ROOT_BITS = 11;
inline constexpr uint32_t DISTANCE_ROOT_BITS = 8;
inline constexpr uint32_t CODE_LENGTH_ROOT_BITS = format::MAX_CODE_LENGTH_BITS;

// Room for the root and the sub-tables of any usable code of up to 288 (30)
// symbols and 15 bits under these root widths, with margin (the largest need
// is 294 (146) sub-table entries).
inline constexpr uint32_t LITERAL_TABLE_SIZE = (1u << LITERAL_ROOT_BITS) + 512;
inline constexpr uint32_t DISTANCE_TABLE_SIZE = (1u << DISTANCE_ROOT_BITS) + 256;
inline constexpr uint32_t CODE_LENGTH_TABLE_SIZE = 1u << CODE_LENGTH_ROOT_BITS;

// The two tables of one block's codes; `paired` when the literal root
// holds pairs of literals (as it does where they are likely enough to pay
// for their cost to literals that come alone).
struct decoding_tables {
    decode_entry literal[LITERAL_TABLE_SIZE];
    decode_entry distance[DISTANCE_TABLE_SIZE];
    bool paired;
};

// The alphabets a table is built for; each gives its symbols' entries.
enum class code_kind : uint8_t { literal_length, distance, code_length };

// Counts the codes of each length (0 to 15) among the first `n` lengths
// (at most 288).  Four separate tallies, summed at the end, keep runs of
// equal lengths from waiting on each other's increments; each counts at most
// 72, so bytes hold them and clearing them takes a few stores.
constexpr void count_code_lengths(const uint8_t *lengths, uint32_t n, uint32_t count[16]) {
    uint8_t tally[4][16] = {};
    const uint32_t whole = n & ~3u;
    for (uint32_t i = 0; i < whole; i += 4) {
        tally[0][lengths[i] & 15]++;
        tally[1][lengths[i + 1] & 15]++;
        tally[2][lengths[i + 2] & 15]++;
        tally[3][lengths[i + 3] & 15]++;
    }
    for (uint32_t i = whole; i < n; ++i) tally[0][lengths[i] & 15]++;
    for (uint32_t len = 0; len < 16; ++len)
        count[len] = tally[0][len] + tally[1][len] + tally[2][len] + tally[3][len];
}

// Builds the table of the code given by `n` lengths (each 0 to 15; 1 to 288
// of them) into `table`, which holds `capacity` entries, under the root of
// its alphabet above.  RESULT_OK for a
// usable code: a complete one, a single code of one bit (its other pattern
// holding an invalid entry), or no code at all (every pattern invalid, with
// no bits to drop); RESULT_DATA_ERROR for an over-subscribed code, found
// before anything is written; RESULT_BUFFER_ERROR for an incomplete one.
int build_decoding_table(const uint8_t *lengths, uint32_t n, code_kind kind, decode_entry *table,
                         uint32_t capacity);

// The table of a dynamic block's code-length code (19 lengths indexed by
// symbol), and the two tables of its literal/length codes (`literal_count`
// lengths) followed by its distance codes (`distance_count`): RESULT_OK, or
// RESULT_DATA_ERROR with the stream's message set.  With `may_pair`, the
// literal root holds pairs of literals where the code makes them likely.
//
// Pairs cost their table entries once per block and save a lookup for each
// pair decoded, so they pay only for blocks long enough: a block is paired
// only when this much input is at hand as its tables are built.
inline constexpr uint32_t PAIRING_MIN_INPUT = 4096;

// Whether blocks may be paired (they may unless forbidden); tests forbid it
// to hold decoding with pairs against decoding without.
void allow_paired_literals(bool allowed);
bool paired_literals_allowed();
int inflate_trees_bits(const uint8_t *lengths, decode_entry *table, codec_stream *stream);
int inflate_trees_dynamic(uint32_t literal_count, uint32_t distance_count, const uint8_t *lengths,
                          bool may_pair, decoding_tables *tables, codec_stream *stream);

// The fixed code's tables, computed by the compiler and shared by every stream.
const decoding_tables *inflate_trees_fixed();

}  // namespace qelt::engine
