// crc32_x86.cpp: CRC-32 by carry-less multiply folding on x86, in 128-bit
// (PCLMULQDQ), 256-bit and 512-bit (VPCLMULQDQ) registers.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "checksum.h"

// How the folding works.  Over GF(2), the CRC register after a message M is
// M(x) x^32 mod P(x), once the running value (inverted) has been added into
// the first four bytes.  A 16-byte chunk loaded little-endian holds a
// polynomial whose bit i is the coefficient of x^(127 - i): the least
// significant bit of the first byte is the highest power, as in the byte-wise
// table.  Since only the remainder mod P matters, a chunk X that lies D bits
// before the chunk Y may be replaced by any polynomial congruent to X x^D
// with degree below 128 and added into Y.  Split X into its low quadword H
// (powers 127..64) and high quadword L (powers 63..0):
//   X x^D = H x^(64 + D) + L x^D.
// A carry-less product of a 64-bit piece (bit i <-> x^(63 - i)) and a 64-bit
// constant C whose bit j stands for x^(64 - j) lands with bit k standing for
// x^(127 - k), the chunk's own layout.  Taking C as (x^e mod P) bit-reversed
// and shifted left once puts its powers at bits 1..32, so C stands for
// x^32 (x^e mod P); then H x^(64 + D) needs e = D + 32 and L x^D needs
// e = D - 32, and both products stay below degree 128.  Every constant below
// is computed from P here.

namespace qelt::engine {

namespace {

constexpr uint32_t crc_poly = 0x04c11db7;  // P(x) without its x^32 term

// x^e mod P, most significant bit the highest power.
constexpr uint32_t xpow_mod(uint32_t e) {
    uint32_t r = 1;
    for (uint32_t i = 0; i < e; ++i) r = (r << 1) ^ ((r >> 31) ? crc_poly : 0);
    return r;
}

constexpr uint32_t reflect32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1) << (31 - i);
    return r;
}

constexpr uint64_t fold_constant(uint32_t e) { return uint64_t(reflect32(xpow_mod(e))) << 1; }

// P and floor(x^64 / P), 33 bits each, bit-reversed so that bit j stands for
// x^(32 - j): the constants of the final Barrett reduction.
constexpr uint64_t poly_reflected = (uint64_t(reflect32(crc_poly)) << 1) | 1;

constexpr uint64_t barrett_quotient() {
    // Long division of x^64 by P: the x^64 term is cleared first, which
    // leaves a 64-bit dividend for the remaining 32 quotient bits.
    const uint64_t poly = (uint64_t(1) << 32) | crc_poly;
    uint64_t quotient = uint64_t(1) << 32;
    uint64_t dividend = uint64_t(crc_poly) << 32;
    for (int i = 31; i >= 0; --i) {
        if ((dividend >> (32 + i)) & 1) {
            quotient |= uint64_t(1) << i;
            dividend ^= poly << i;
        }
    }
    uint64_t reflected = 0;
    for (int j = 0; j <= 32; ++j) reflected |= ((quotient >> (32 - j)) & 1) << j;
    return reflected;
}
constexpr uint64_t mu_reflected = barrett_quotient();

// The published constants of this polynomial, as a check on the derivation.
static_assert(fold_constant(160) == 0x1751997d0 && fold_constant(96) == 0xccaa009e);
static_assert(fold_constant(544) == 0x154442bd4 && fold_constant(480) == 0x1c6e41596);
static_assert(poly_reflected == 0x1db710641 && mu_reflected == 0x1f7011641);

// How far ahead of the loads the wide loops ask for the next cache lines:
// large inputs are bound by how many lines are on their way from memory at
// once, and the hardware's stream detection alone keeps too few in flight.
constexpr uint32_t prefetch_distance = 2048;

inline void prefetch_lines(const uint8_t *p, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) __builtin_prefetch(p + prefetch_distance + 64 * i);
}

#define QELT_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define QELT_VPCLMUL256 __attribute__((target("avx2,pclmul,vpclmulqdq,sse4.1")))
#define QELT_VPCLMUL512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx2,pclmul,vpclmulqdq,sse4.1")))

// The constant pair that moves a chunk forward by `distance` bits: the low
// quadword multiplies H, the high one L.
template <uint32_t distance>
QELT_PCLMUL inline __m128i fold_pair() {
    constexpr uint64_t for_low = fold_constant(distance + 32);
    constexpr uint64_t for_high = fold_constant(distance - 32);
    return _mm_set_epi64x(static_cast<long long>(for_high), static_cast<long long>(for_low));
}

QELT_PCLMUL inline __m128i load128(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// x moved forward by the pair's distance and added into y.
QELT_PCLMUL inline __m128i fold128(__m128i x, __m128i pair, __m128i y) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, pair, 0x00), _mm_clmulepi64_si128(x, pair, 0x11)), y);
}

// Folds the whole 16-byte chunks that remain into x, reduces x to the CRC
// register and runs the last 0 to 15 bytes through the table.
QELT_PCLMUL uint32_t fold_and_finish(__m128i x, const uint8_t *p, uint32_t n) {
    const __m128i by128 = fold_pair<128>();
    for (; n >= 16; p += 16, n -= 16) x = fold128(x, by128, load128(p));

    // The register wanted is X x^32 mod P.  First H x^96 is replaced by
    // H (x^96 mod P), which leaves 96 bits, bit k standing for x^(95 - k)...
    constexpr uint64_t by96 = fold_constant(96), by64 = fold_constant(64);
    const __m128i shrink =
        _mm_set_epi64x(static_cast<long long>(by64), static_cast<long long>(by96));
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, shrink, 0x00), _mm_srli_si128(x, 8));
    // ... then the top 32 of those, G x^64, by G (x^64 mod P): 64 bits left.
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), shrink, 0x10),
                      _mm_srli_si128(x, 4));
    // Barrett: the quotient by P is the top half of (top 32 bits) times
    // floor(x^64 / P); subtracting quotient times P leaves the remainder in
    // bits 32..63.
    const __m128i barrett = _mm_set_epi64x(static_cast<long long>(poly_reflected),
                                           static_cast<long long>(mu_reflected));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x00);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10);
    const uint32_t reg = static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
    return crc32_portable(~reg, p, n);
}

}  // namespace

QELT_PCLMUL uint32_t crc32_pclmul(uint32_t running, const uint8_t *bytes, uint32_t length) {
    if (bytes == nullptr) return 0;
    if (length < 16) return crc32_portable(running, bytes, length);
    __m128i x = _mm_xor_si128(load128(bytes), _mm_cvtsi32_si128(static_cast<int>(~running)));
    const uint8_t *p = bytes + 16;
    uint32_t n = length - 16;
    if (n >= 112) {
        // Eight chunks in flight hide the multiplier's latency; each moves
        // forward by the 1024 bits of the eight chunks after it.
        __m128i x1 = load128(p), x2 = load128(p + 16), x3 = load128(p + 32), x4 = load128(p + 48),
                x5 = load128(p + 64), x6 = load128(p + 80), x7 = load128(p + 96);
        p += 112;
        n -= 112;
        const __m128i by1024 = fold_pair<1024>();
        for (; n >= 128; p += 128, n -= 128) {
            prefetch_lines(p, 2);
            x = fold128(x, by1024, load128(p));
            x1 = fold128(x1, by1024, load128(p + 16));
            x2 = fold128(x2, by1024, load128(p + 32));
            x3 = fold128(x3, by1024, load128(p + 48));
            x4 = fold128(x4, by1024, load128(p + 64));
            x5 = fold128(x5, by1024, load128(p + 80));
            x6 = fold128(x6, by1024, load128(p + 96));
            x7 = fold128(x7, by1024, load128(p + 112));
        }
        const __m128i by512 = fold_pair<512>(), by256 = fold_pair<256>(), by128 = fold_pair<128>();
        x4 = fold128(x, by512, x4);
        x5 = fold128(x1, by512, x5);
        x6 = fold128(x2, by512, x6);
        x7 = fold128(x3, by512, x7);
        x6 = fold128(x4, by256, x6);
        x7 = fold128(x5, by256, x7);
        x = fold128(x6, by128, x7);
    }
    return fold_and_finish(x, p, n);
}

namespace {

// Two 16-byte chunks in a 256-bit register.
struct vpclmul256_lanes {
    using reg = __m256i;
    template <uint32_t distance>
    QELT_VPCLMUL256 static reg pair() {
        return _mm256_broadcastsi128_si256(fold_pair<distance>());
    }
    QELT_VPCLMUL256 static reg load(const uint8_t *p) {
        return _mm256_loadu_si256(reinterpret_cast<const reg *>(p));
    }
    // The first chunks, with the running value (inverted) added in.
    QELT_VPCLMUL256 static reg first(const uint8_t *p, uint32_t running) {
        return _mm256_xor_si256(load(p),
                                _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(~running)));
    }
    // Both 128-bit lanes of x moved forward by the pair's distance, added into y.
    QELT_VPCLMUL256 static reg fold(reg x, reg pair, reg y) {
        return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, pair, 0x00),
                                                 _mm256_clmulepi64_epi128(x, pair, 0x11)),
                                y);
    }
    // The lanes folded into one chunk.
    QELT_VPCLMUL256 static __m128i to128(reg x) {
        return fold128(_mm256_castsi256_si128(x), fold_pair<128>(), _mm256_extracti128_si256(x, 1));
    }
};

// Four 16-byte chunks in a 512-bit register.
struct vpclmul512_lanes {
    using reg = __m512i;
    template <uint32_t distance>
    QELT_VPCLMUL512 static reg pair() {
        constexpr auto for_low = static_cast<long long>(fold_constant(distance + 32));
        constexpr auto for_high = static_cast<long long>(fold_constant(distance - 32));
        return _mm512_set_epi64(for_high, for_low, for_high, for_low, for_high, for_low, for_high,
                                for_low);
    }
    QELT_VPCLMUL512 static reg load(const uint8_t *p) { return _mm512_loadu_si512(p); }
    QELT_VPCLMUL512 static reg first(const uint8_t *p, uint32_t running) {
        return _mm512_xor_si512(
            load(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~running))));
    }
    // All four 128-bit lanes of x moved forward by the pair's distance, added
    // into y in one three-way exclusive or.
    QELT_VPCLMUL512 static reg fold(reg x, reg pair, reg y) {
        return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, pair, 0x00),
                                         _mm512_clmulepi64_epi128(x, pair, 0x11), y, 0x96);
    }
    // One 128-bit lane of z.  The zero-masked form with every lane selected
    // is the same instruction; the plain form trips a false uninitialised-
    // value warning in some compilers' headers.
    template <int lane>
    QELT_VPCLMUL512 static __m128i lane128(reg z) {
        return _mm512_maskz_extracti32x4_epi32(0xf, z, lane);
    }
    QELT_VPCLMUL512 static __m128i to128(reg z) {
        __m128i x = lane128<3>(z);
        x = fold128(lane128<2>(z), fold_pair<128>(), x);
        x = fold128(lane128<1>(z), fold_pair<256>(), x);
        return fold128(lane128<0>(z), fold_pair<384>(), x);
    }
};

}  // namespace

#define QELT_FOLD_LANES vpclmul256_lanes
#define QELT_FOLD_TARGET QELT_VPCLMUL256
#define QELT_FOLD_NAME crc32_vpclmul256
#define QELT_FOLD_SHORTER crc32_pclmul
#include "crc32_fold_wide.inc"
#undef QELT_FOLD_LANES
#undef QELT_FOLD_TARGET
#undef QELT_FOLD_NAME
#undef QELT_FOLD_SHORTER

#define QELT_FOLD_LANES vpclmul512_lanes
#define QELT_FOLD_TARGET QELT_VPCLMUL512
#define QELT_FOLD_NAME crc32_vpclmul512
#define QELT_FOLD_SHORTER crc32_vpclmul256
#include "crc32_fold_wide.inc"
#undef QELT_FOLD_LANES
#undef QELT_FOLD_TARGET
#undef QELT_FOLD_NAME
#undef QELT_FOLD_SHORTER

}  // namespace qelt::engine

#endif
