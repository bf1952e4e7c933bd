// deflate_format.h: the constants of the DEFLATE format itself (RFC 1951):
// the alphabets' sizes, the base values and extra bits of the length and
// distance symbols, the order in which a dynamic block sends the code-length
// code, the code lengths of the fixed code, and the reversal of codes into
// stream order.  The compressor, both
// decoders and the tests take them from here.
#pragma once

#include <cstdint>

namespace qelt::format {

inline constexpr int LITERALS = 256;           // literal symbols 0 to 255
inline constexpr int END_BLOCK = 256;          // the end-of-block symbol
inline constexpr int LENGTH_CODES = 29;        // length symbols 257 to 285
inline constexpr int LITERAL_SYMBOLS = 286;    // literal/length symbols a stream may use
inline constexpr int FIXED_LITERAL_SYMBOLS = 288;  // 286 and 287 have fixed codes, never used
inline constexpr int DISTANCE_CODES = 30;      // distance symbols a stream may use
inline constexpr int FIXED_DISTANCE_SYMBOLS = 32;  // 30 and 31 have fixed codes, never used
inline constexpr int CODE_LENGTH_SYMBOLS = 19; // symbols of the code-length code
inline constexpr int MAX_CODE_BITS = 15;       // longest literal/length or distance code
inline constexpr int MAX_CODE_LENGTH_BITS = 7; // longest code of the code-length code
inline constexpr int MIN_MATCH = 3;
inline constexpr int MAX_MATCH = 258;
inline constexpr int MAX_DISTANCE = 32768;

// Base length and extra bits of length symbols 257 + i.
inline constexpr uint16_t length_base[LENGTH_CODES] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t length_extra_bits[LENGTH_CODES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Base distance and extra bits of distance symbols 0 to 29.
inline constexpr uint16_t distance_base[DISTANCE_CODES] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t distance_extra_bits[DISTANCE_CODES] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Extra bits of the code-length symbols: 16 repeats the previous length 3 to
// 6 times (2 bits), 17 repeats a zero 3 to 10 times (3 bits), 18 repeats a
// zero 11 to 138 times (7 bits).
inline constexpr uint8_t code_length_extra_bits[CODE_LENGTH_SYMBOLS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
inline constexpr uint8_t code_length_repeat_base[3] = {3, 3, 11};  // for symbols 16, 17, 18

// The order in which a dynamic block lists the lengths of the code-length code.
inline constexpr uint8_t code_length_order[CODE_LENGTH_SYMBOLS] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Code length of literal/length symbol `symbol` (0 to 287) in the fixed code.
constexpr unsigned fixed_literal_length(unsigned symbol) {
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
// Every distance symbol (0 to 31) of the fixed code is 5 bits long.
inline constexpr unsigned FIXED_DISTANCE_LENGTH = 5;

// Each byte with its bits in reverse order.
struct byte_reversal {
    uint8_t of[256];
    constexpr byte_reversal() : of() {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned bit = 0; bit < 8; ++bit)
                if (b & (1u << bit)) of[b] = static_cast<uint8_t>(of[b] | (0x80u >> bit));
    }
};
inline constexpr byte_reversal reversed_bytes{};

// The `length` (1 to 16) low bits of `code` in reverse order: a code is
// sent from its most significant bit on, into a stream read and written
// from the lowest bit of each byte.
constexpr uint32_t reversed_code(uint32_t code, uint32_t length) {
    const uint32_t reversed16 = uint32_t{reversed_bytes.of[code & 0xff]} << 8 |
                                reversed_bytes.of[(code >> 8) & 0xff];
    return reversed16 >> (16 - length);
}

}  // namespace qelt::format
