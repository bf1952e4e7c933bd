// trees.h: the block emitter's types and constant tables (fixed codes, length and
// distance code maps) and its entry points, shared by the compressor's modules.
#pragma once

#include <array>
#include <cstdint>

#include "frame/deflate_format.h"

namespace qelt::engine {

struct compressor_state;

// One symbol or node of a Huffman tree (frequency, then code; parent, then length).
struct tree_entry {
    uint16_t frequency_or_code;
    uint16_t parent_or_length;
};

// Constant description of one alphabet.
struct static_tree_info {
    const tree_entry *fixed_tree;
    const uint8_t *extra_bit_counts;
    int32_t first_extra_symbol;
    int32_t alphabet_size;
    int32_t length_limit;
    // Per symbol: its extra bits, and its cost in the fixed code (length and
    // extra bits; none for an alphabet without a fixed code).
    const uint8_t *extra_bits_by_symbol;
    const uint8_t *fixed_cost_by_symbol;
};

// One dynamic tree of a stream.
struct tree_descriptor {
    tree_entry *tree_entries;
    int32_t largest_code;
    const static_tree_info *static_info;
};

// DEFLATE's own alphabets and tables, under the names the emitter uses.
using format::CODE_LENGTH_SYMBOLS;
using format::code_length_extra_bits;
using format::code_length_order;
using format::DISTANCE_CODES;
using format::distance_extra_bits;
using format::END_BLOCK;
using format::FIXED_LITERAL_SYMBOLS;
using format::LENGTH_CODES;
using format::length_extra_bits;
using format::LITERAL_SYMBOLS;
using format::LITERALS;
using format::MAX_CODE_BITS;
using format::MAX_CODE_LENGTH_BITS;

constexpr int HEAP_SIZE = 2 * LITERAL_SYMBOLS + 1;  // 573: every leaf and inner node

// The low n bits of value in reverse order (n at least 1).
constexpr uint32_t reverse_bits(uint32_t value, int n) {
    uint32_t result = 0;
    do {
        result |= value & 1;
        value >>= 1;
        result <<= 1;
    } while (--n > 0);
    return result >> 1;
}

// The code and distance maps, computed at compile time: the process-wide
// tables then exist before any stream starts, so no thread can meet a
// half-built table and no build needs a guard.
struct fixed_tables {
    uint32_t length_code_base[LENGTH_CODES]{};
    uint8_t length_to_code[256]{};
    uint32_t distance_code_base[DISTANCE_CODES]{};
    uint8_t distance_to_code[512]{};
    tree_entry fixed_literal_tree[FIXED_LITERAL_SYMBOLS]{};
    tree_entry fixed_distance_tree[DISTANCE_CODES]{};
    // Per literal/length symbol: its extra bits; and, per literal/length and
    // per distance symbol, the bits it takes in the fixed code, extra bits
    // included.
    uint8_t literal_extra_bits[LITERAL_SYMBOLS]{};
    uint8_t literal_fixed_cost[LITERAL_SYMBOLS]{};
    uint8_t distance_fixed_cost[DISTANCE_CODES]{};
};

constexpr fixed_tables build_fixed_tables() {
    fixed_tables t;
    uint32_t v = 0;
    for (int c = 0; c < LENGTH_CODES - 1; ++c) {
        t.length_code_base[c] = v;
        for (int k = 0; k < (1 << length_extra_bits[c]); ++k) t.length_to_code[v++] = uint8_t(c);
    }
    // Length 258 is sent as symbol 285, not as 284 with extra value 31.
    t.length_to_code[255] = LENGTH_CODES - 1;
    v = 0;
    for (int c = 0; c < 16; ++c) {
        t.distance_code_base[c] = v;
        for (int k = 0; k < (1 << distance_extra_bits[c]); ++k)
            t.distance_to_code[v++] = uint8_t(c);
    }
    v >>= 7;
    for (int c = 16; c < DISTANCE_CODES; ++c) {
        t.distance_code_base[c] = v << 7;
        for (int k = 0; k < (1 << (distance_extra_bits[c] - 7)); ++k)
            t.distance_to_code[256 + v++] = uint8_t(c);
    }
    uint16_t counts[MAX_CODE_BITS + 1]{};
    for (int n = 0; n < FIXED_LITERAL_SYMBOLS; ++n) {
        uint16_t len = uint16_t(format::fixed_literal_length(unsigned(n)));
        t.fixed_literal_tree[n].parent_or_length = len;
        ++counts[len];
    }
    uint16_t next[MAX_CODE_BITS + 1]{};
    uint16_t code = 0;
    for (int bits = 1; bits <= MAX_CODE_BITS; ++bits) {
        code = uint16_t((code + counts[bits - 1]) << 1);
        next[bits] = code;
    }
    for (int n = 0; n < FIXED_LITERAL_SYMBOLS; ++n) {
        int len = t.fixed_literal_tree[n].parent_or_length;
        t.fixed_literal_tree[n].frequency_or_code = uint16_t(reverse_bits(next[len]++, len));
    }
    for (int n = 0; n < DISTANCE_CODES; ++n) {
        t.fixed_distance_tree[n].parent_or_length = format::FIXED_DISTANCE_LENGTH;
        t.fixed_distance_tree[n].frequency_or_code =
            uint16_t(reverse_bits(uint32_t(n), format::FIXED_DISTANCE_LENGTH));
        t.distance_fixed_cost[n] = uint8_t(format::FIXED_DISTANCE_LENGTH + distance_extra_bits[n]);
    }
    for (int n = 0; n < LITERAL_SYMBOLS; ++n) {
        int extra = n > LITERALS ? length_extra_bits[n - LITERALS - 1] : 0;
        t.literal_extra_bits[n] = uint8_t(extra);
        t.literal_fixed_cost[n] = uint8_t(t.fixed_literal_tree[n].parent_or_length + extra);
    }
    return t;
}

inline constexpr fixed_tables fixed = build_fixed_tables();

// The distance code of a distance from 1 to 32768.
inline uint32_t distance_code_of(uint32_t distance) {
    uint32_t d = distance - 1;
    // One load from an index chosen without a branch: near and far
    // distances come mixed.
    uint32_t index = d < 256 ? d : 256 + (d >> 7);
    return fixed.distance_to_code[index];
}

// Entry points of the block emitter.
void _tr_init(compressor_state *s);
void _tr_stored_block(compressor_state *s, const uint8_t *bytes, uint32_t length, int last);
void _tr_align(compressor_state *s);
uint32_t _tr_flush_block(compressor_state *s, const uint8_t *bytes, uint32_t stored_length,
                         int last);

// Whether the tree builder's heap takes its portable steps whatever the
// machine (false: the fastest it has); tests hold the two against each other.
void use_portable_heap_lift(bool portable);

}  // namespace qelt::engine
