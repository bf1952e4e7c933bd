// block_finder.cpp: the search for block starts and member headers.  Cheap
// tests on the first bits throw out almost every position; the few left
// read the whole header and must build complete codes.
#include "parallel/block_finder.h"

#include "frame/unaligned.h"
#include "parallel/marker_decoder.h"
#include "parallel/member_header.h"

namespace qelt::parallel {

namespace {

// The Kraft sums, in units of 2^-7, of four 3-bit code lengths (the first in
// the low bits), a length of 0 counting nothing.
struct kraft_table {
    uint16_t sum[1u << 12];
    constexpr kraft_table() : sum() {
        for (unsigned v = 0; v < (1u << 12); ++v) {
            unsigned total = 0;
            for (unsigned k = 0; k < 4; ++k) {
                unsigned len = (v >> (3 * k)) & 7;
                if (len) total += 128u >> len;
            }
            sum[v] = static_cast<uint16_t>(total);
        }
    }
};
constexpr kraft_table kraft{};

// The first 17 bits of a dynamic block that is not the last: BFINAL 0,
// BTYPE 2, HLIT and HDIST at most 29; then the code-length code's lengths
// must fill the code exactly (its Kraft sum, in units of 2^-7, is 128).
// `low` holds the bits from the block's byte on, `high` those from 4 bytes
// further; the block starts `shift` bits into the byte.
bool plausible_dynamic(uint64_t low, uint64_t high, unsigned shift) {
    uint64_t bits = low >> shift;
    if ((bits & 7) != 4) return false;
    if (((bits >> 3) & 31) > 29 || ((bits >> 8) & 31) > 29) return false;
    unsigned count = static_cast<unsigned>((bits >> 13) & 15) + 4;
    // The up to 19 lengths, 57 bits from bit shift + 17 on (at most bit 81,
    // which `high` holds from bit 64 on), four at a time through the table.
    const unsigned at = shift + 17;
    uint64_t lengths = low >> at | (high >> 32) << (64 - at);
    lengths &= (uint64_t{1} << (3 * count)) - 1;
    unsigned sum = kraft.sum[lengths & 4095] + kraft.sum[(lengths >> 12) & 4095] +
                   kraft.sum[(lengths >> 24) & 4095] + kraft.sum[(lengths >> 36) & 4095] +
                   kraft.sum[lengths >> 48];
    return sum == 128;
}

// Up to 8 bytes from `at`, the first in the low bits, zeros past the end.
uint64_t load_bytes(const uint8_t *data, size_t size, size_t at) {
    if (at + 8 <= size) return engine::load64(data + at);
    uint64_t word = 0;
    for (size_t i = at; i < size; ++i) word |= uint64_t{data[i]} << (8 * (i - at));
    return word;
}

bool full_dynamic(const uint8_t *data, size_t size, uint64_t position) {
    static thread_local literal_table literal;
    static thread_local distance_table distance;
    bit_input in;
    in.reset(data, size, position);
    in.drop(3);
    return read_dynamic_tables(in, literal, distance, header_rule::search) && !in.overrun();
}

}  // namespace

start_point find_start(const uint8_t *data, size_t size, uint64_t from, uint64_t to) {
    uint64_t end = uint64_t{size} * 8;
    if (to > end) to = end;
    // A byte at a time: one load serves its eight bit positions, and a mask
    // marks those whose first three bits are BFINAL 0, BTYPE 2.
    for (size_t byte = static_cast<size_t>(from >> 3); uint64_t{byte} * 8 < to; ++byte) {
        uint64_t p0 = uint64_t{byte} * 8;
        if (p0 >= from) {
            if (data[byte] == 0x1f && parse_member_header(data, size, byte).valid)
                return {p0, true, false};
            // The header lies up to 10 bits before LEN: a reader that stops
            // at the first block at or after `from` stops at this one only
            // when all of those bits are at or after `from`.
            if (p0 >= from + STORED_HEADER_REACH && byte + 4 <= size &&
                (data[byte - 1] & 0xe0) == 0 &&
                (engine::load16(data + byte) ^ engine::load16(data + byte + 2)) == 0xffff)
                return {p0, false, true};
        }
        uint64_t word = load_bytes(data, size, byte);
        unsigned m = static_cast<unsigned>(~word & ~(word >> 1) & (word >> 2)) & 0xff;
        if (m == 0) continue;
        uint64_t high = load_bytes(data, size, byte + 4);
        for (; m != 0; m &= m - 1) {
            unsigned shift = static_cast<unsigned>(__builtin_ctz(m));
            uint64_t p = p0 + shift;
            if (p < from) continue;
            if (p >= to) break;
            if (plausible_dynamic(word, high, shift) && full_dynamic(data, size, p))
                return {p, false, false};
        }
    }
    return {NO_POSITION, false, false};
}

}  // namespace qelt::parallel
