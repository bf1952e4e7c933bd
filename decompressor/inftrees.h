// inftrees.h: decoding tables of DEFLATE prefix codes: the entry record, the
// builder of root and sub-tables, and the shared tables of the fixed code.
#pragma once

#include <cstdint>

#include "qelt.h"

namespace qelt::engine {

// One table entry.  `operation` says what it is: 0 a literal, 80 + n a base
// with n extra bits, 1 to 15 a link to a sub-table indexed by that many bits,
// 96 the end of the block, 192 a pattern that no symbol has.
struct decode_entry {
    uint8_t operation;
    uint8_t drop_bits;
    union {
        uint32_t number;            // literal, symbol or base value
        const decode_entry *table;  // a link's sub-table (entry 0), a header's chain link
    } value;
};

enum : uint8_t {
    ENTRY_LITERAL = 0,
    ENTRY_BASE = 16,          // flag: a length or distance base
    ENTRY_END_OF_BLOCK = 32,  // flag: with ENTRY_NOT_LINK, the end-of-block code
    ENTRY_NOT_LINK = 64,      // flag: clear on links
    ENTRY_INVALID = 192,
};

inline constexpr uint32_t invalid_marker = 192;  // extra-bit entry of symbols no stream may use

// Base lengths and extra bits of literal/length symbols 257 to 287 (RFC 1951, 3.2.5).
inline constexpr uint32_t decode_length_base[31] = {
    3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
// clang-format off
inline constexpr uint32_t decode_length_extra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0,
    invalid_marker, invalid_marker};
// clang-format on
// Base distances and extra bits of distance symbols 0 to 29.
inline constexpr uint32_t decode_distance_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint32_t decode_distance_extra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                       4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                       9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Counts the codes of each length (0 to 15) among the first `n` lengths.
// Four separate tallies, summed at the end, keep runs of equal lengths from
// waiting on each other's increments.
constexpr void count_code_lengths(const uint32_t *lengths, uint32_t n, uint32_t count[16]) {
    uint32_t tally[4][16] = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        tally[0][lengths[i]]++;
        tally[1][lengths[i + 1]]++;
        tally[2][lengths[i + 2]]++;
        tally[3][lengths[i + 3]]++;
    }
    for (; i < n; ++i) tally[0][lengths[i]]++;
    for (uint32_t len = 0; len < 16; ++len)
        count[len] = tally[0][len] + tally[1][len] + tally[2][len] + tally[3][len];
}

int build_decoding_table(const uint32_t *lengths, uint32_t n, uint32_t s, const uint32_t *bases,
                         const uint32_t *extras, const decode_entry **table, uint32_t *bits,
                         codec_stream *z);

int inflate_trees_bits(const uint32_t *lengths, uint32_t *bits, const decode_entry **table,
                       codec_stream *z);
int inflate_trees_dynamic(uint32_t nl, uint32_t nd, const uint32_t *lengths, uint32_t *literal_bits,
                          uint32_t *distance_bits, const decode_entry **literal_table,
                          const decode_entry **distance_table, codec_stream *z);
// What inflate_trees_dynamic would answer for these lengths, short of memory:
// RESULT_OK, or RESULT_DATA_ERROR with its message; nothing is built.
int inflate_trees_check(uint32_t nl, uint32_t nd, const uint32_t *lengths, codec_stream *z);
int inflate_trees_fixed(uint32_t *literal_bits, uint32_t *distance_bits,
                        const decode_entry **literal_table, const decode_entry **distance_table);
int inflate_trees_free(const decode_entry *table, codec_stream *z);

// The messages for a distance code that no table can be built from.
inline constexpr char message_oversubscribed_distance[] = "oversubscribed distance tree";
inline constexpr char message_incomplete_distance[] = "incomplete distance tree";

}  // namespace qelt::engine
