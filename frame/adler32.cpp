// adler32.cpp: the Adler-32 checksum of RFC 1950, portable reference code,
// and the exported entry point with its choice of path.

#include "checksum.h"
#include "cpu_features.h"
#include "qelt.h"

namespace qelt::engine {

namespace {
constexpr uint32_t adler_base = 65521;  // largest prime below 2^16
// Largest n with 255 n (n + 1) / 2 + (n + 1) (65535) < 2^32: the most bytes
// that can be summed before either 32-bit sum could overflow, even when the
// running value's halves arrive unreduced.
constexpr uint32_t adler_block = 5552;
}  // namespace

uint32_t adler32_portable(uint32_t running, const uint8_t *bytes, uint32_t length) {
    if (bytes == nullptr) return 1;
    uint32_t low = running & 0xffff;
    uint32_t high = running >> 16;
    while (length > 0) {
        uint32_t block = length < adler_block ? length : adler_block;
        length -= block;
        while (block >= 16) {
            for (int i = 0; i < 16; ++i) {
                low += bytes[i];
                high += low;
            }
            bytes += 16;
            block -= 16;
        }
        while (block-- > 0) {
            low += *bytes++;
            high += low;
        }
        low %= adler_base;
        high %= adler_base;
    }
    return (high << 16) | low;
}

namespace {

constexpr check_path adler32_path_list[] = {
    {"adler32_portable", adler32_portable, 0},
#if defined(__x86_64__) || defined(__i386__)
    {"adler32_avx2", adler32_avx2, CPU_AVX2},
    {"adler32_avx512", adler32_avx512, CPU_AVX512},
#endif
};

}  // namespace

std::span<const check_path> adler32_paths() { return adler32_path_list; }

}  // namespace qelt::engine

extern "C" QELT_EXPORT uint32_t adler32(uint32_t running, const uint8_t *bytes, uint32_t length) {
    return qelt::engine::check_dispatch<qelt::engine::adler32_paths>::run(running, bytes, length);
}
