// crc32_combine.cpp: joining CRC-32 values by arithmetic on polynomials over
// GF(2) modulo the CRC-32 polynomial, with no table.
#include "crc32_combine.h"

namespace qelt::parallel {

namespace {

// The CRC-32 polynomial, bit-reversed: bit 31 holds the coefficient of x^0
// and bit 0 that of x^31, the order in which the checksum keeps its register.
constexpr uint32_t POLYNOMIAL = 0xedb88320u;
constexpr uint32_t X_TO_THE_0 = 0x80000000u;
constexpr uint32_t X_TO_THE_8 = X_TO_THE_0 >> 8;

// a * b modulo the polynomial.  b is multiplied by x once per coefficient of
// a, lowest first; multiplying by x is a shift towards bit 0 and, when x^31
// falls out, the reduction by the polynomial.
uint32_t multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = X_TO_THE_0; a != 0; bit >>= 1) {
        if (a & bit) {
            product ^= b;
            a ^= bit;
        }
        b = (b & 1) ? (b >> 1) ^ POLYNOMIAL : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the polynomial, by squaring: the factor that moves a
// register past that many bytes of zeros.
uint32_t zero_bytes_factor(uint64_t bytes) {
    uint32_t result = X_TO_THE_0;
    for (uint32_t square = X_TO_THE_8; bytes != 0; bytes >>= 1) {
        if (bytes & 1) result = multiply(result, square);
        square = multiply(square, square);
    }
    return result;
}

}  // namespace

// Apart from the inversions at its start and end the checksum is linear in
// its register: running B from A's final register gives that register times
// x^(8 |B|), plus what B gives from a zero register.  A's final inversion and
// the start inversion of B's own checksum are the same term, so they meet
// and the inverted results join as they are.
uint32_t combine_crc32(uint32_t first, uint32_t second, uint64_t second_length) {
    return multiply(zero_bytes_factor(second_length), first) ^ second;
}

}  // namespace qelt::parallel
