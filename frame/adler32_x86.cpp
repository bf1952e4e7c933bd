// adler32_x86.cpp: Adler-32 by vector sums on x86, in 256-bit (AVX2) and
// 512-bit (AVX-512) registers.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "checksum.h"

// For a piece of n bytes b[0..n-1] the two sums move as
//   low'  = low + sum b[i]
//   high' = high + n low + sum (n - i) b[i]
// and the result for any nonempty input is both taken mod 65521.  The vector
// loops split the piece into chunks of W bytes (W = 64 here); for chunk c of
// m, byte t has weight (n - i) = W (m - 1 - c) + (W - t).  So per chunk they
// add the byte sums into `sums`, the weighted sums (weights W..1) into
// `weighted`, and, before each chunk, `sums` into `earlier`, which ends as
// sum over c of (m - 1 - c) times chunk c's byte sum.  Then
//   high' = high + n low + W earlier + weighted,   low' = low + sums.
// Reducing after every piece keeps the scalars small; the 64-bit arithmetic
// takes running values with unreduced halves (up to 65535) as they are.

namespace qelt::engine {

namespace {

constexpr uint32_t adler_base = 65521;
constexpr uint32_t chunk = 64;

// How far ahead of the loads the loops ask for the next cache lines.  The
// sums take a few cycles per line, far less than memory takes to deliver one,
// so large inputs are bound by how many lines are on their way at once; the
// hardware's own stream detection alone keeps too few in flight.
constexpr uint32_t prefetch_distance = 2048;

inline void prefetch(const uint8_t *p) { __builtin_prefetch(p + prefetch_distance); }

// The most bytes summed between two reductions.  The weighted lanes are the
// 32-bit ones that grow: per 64-byte chunk a lane gains at most four bytes
// times weights of at most 64 each, twice over (two registers) in the 256-bit
// loop, so 2 * 4 * 64 * 255 per chunk; `sums` and `earlier` are 64-bit lanes.
constexpr uint32_t piece_limit = 1u << 15;
static_assert(uint64_t(piece_limit / chunk) * 2 * 4 * 64 * 255 < (uint64_t(1) << 31));

// Weights W - t for the bytes of a chunk, t = 0..63.
constexpr uint8_t make_weight(int t) { return static_cast<uint8_t>(chunk - t); }
alignas(64) constexpr uint8_t chunk_weights[chunk] = {
#define W4(t) make_weight(t), make_weight(t + 1), make_weight(t + 2), make_weight(t + 3)
    W4(0),  W4(4),  W4(8),  W4(12), W4(16), W4(20), W4(24), W4(28),
    W4(32), W4(36), W4(40), W4(44), W4(48), W4(52), W4(56), W4(60),
#undef W4
};

// Folds the scalar sums of one piece into the running halves and reduces.
inline void add_piece(uint64_t &low, uint64_t &high, uint32_t n, uint64_t sums, uint64_t earlier,
                      uint64_t weighted) {
    high = (high + n * low + chunk * earlier + weighted) % adler_base;
    low = (low + sums) % adler_base;
}

// The last bytes of an input, fewer than one chunk, one at a time.
inline uint32_t finish(uint64_t low, uint64_t high, const uint8_t *p, uint32_t n) {
    for (; n > 0; --n) {
        low += *p++;
        high += low;
    }
    return static_cast<uint32_t>(((high % adler_base) << 16) | (low % adler_base));
}

template <typename Lane, size_t count>
uint64_t lane_total(const Lane (&lanes)[count]) {
    uint64_t total = 0;
    for (Lane v : lanes) total += v;
    return total;
}

#define QELT_AVX2 __attribute__((target("avx2")))
#define QELT_AVX512 __attribute__((target("avx512f,avx512bw,avx2")))

// A 64-byte chunk in two 256-bit registers.
struct avx2_lanes {
    using reg = __m256i;
    struct weights {
        reg first, second;
    };
    QELT_AVX2 static weights load_weights() {
        return {_mm256_load_si256(reinterpret_cast<const reg *>(chunk_weights)),
                _mm256_load_si256(reinterpret_cast<const reg *>(chunk_weights + 32))};
    }
    QELT_AVX2 static reg zero() { return _mm256_setzero_si256(); }
    QELT_AVX2 static reg add64(reg a, reg b) { return _mm256_add_epi64(a, b); }
    // Byte sums into `sums`; byte times weight in pairs (at most
    // 255 * (64 + 63), below the 16-bit saturation point), then pairs into the
    // 32-bit lanes of `weighted`.
    QELT_AVX2 static void add_chunk(const uint8_t *p, const weights &w, reg &sums, reg &weighted) {
        const reg a = _mm256_loadu_si256(reinterpret_cast<const reg *>(p));
        const reg b = _mm256_loadu_si256(reinterpret_cast<const reg *>(p + 32));
        const reg none = zero(), ones = _mm256_set1_epi16(1);
        sums = _mm256_add_epi64(
            sums, _mm256_add_epi64(_mm256_sad_epu8(a, none), _mm256_sad_epu8(b, none)));
        const reg wa = _mm256_madd_epi16(_mm256_maddubs_epi16(a, w.first), ones);
        const reg wb = _mm256_madd_epi16(_mm256_maddubs_epi16(b, w.second), ones);
        weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(wa, wb));
    }
    QELT_AVX2 static uint64_t total64(reg v) {
        uint64_t lanes[4];
        _mm256_storeu_si256(reinterpret_cast<reg *>(lanes), v);
        return lane_total(lanes);
    }
    QELT_AVX2 static uint64_t total32(reg v) {
        uint32_t lanes[8];
        _mm256_storeu_si256(reinterpret_cast<reg *>(lanes), v);
        return lane_total(lanes);
    }
};

// A 64-byte chunk in one 512-bit register.
struct avx512_lanes {
    using reg = __m512i;
    using weights = reg;
    QELT_AVX512 static weights load_weights() { return _mm512_load_si512(chunk_weights); }
    QELT_AVX512 static reg zero() { return _mm512_setzero_si512(); }
    QELT_AVX512 static reg add64(reg a, reg b) { return _mm512_add_epi64(a, b); }
    QELT_AVX512 static void add_chunk(const uint8_t *p, const weights &w, reg &sums,
                                      reg &weighted) {
        const reg a = _mm512_loadu_si512(p);
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(a, zero()));
        weighted = _mm512_add_epi32(
            weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(a, w), _mm512_set1_epi16(1)));
    }
    QELT_AVX512 static uint64_t total64(reg v) {
        uint64_t lanes[8];
        _mm512_storeu_si512(lanes, v);
        return lane_total(lanes);
    }
    QELT_AVX512 static uint64_t total32(reg v) {
        uint32_t lanes[16];
        _mm512_storeu_si512(lanes, v);
        return lane_total(lanes);
    }
};

}  // namespace

#define QELT_SUMS_LANES avx2_lanes
#define QELT_SUMS_TARGET QELT_AVX2
#define QELT_SUMS_NAME adler32_avx2
#include "adler32_sums.inc"
#undef QELT_SUMS_LANES
#undef QELT_SUMS_TARGET
#undef QELT_SUMS_NAME

#define QELT_SUMS_LANES avx512_lanes
#define QELT_SUMS_TARGET QELT_AVX512
#define QELT_SUMS_NAME adler32_avx512
#include "adler32_sums.inc"
#undef QELT_SUMS_LANES
#undef QELT_SUMS_TARGET
#undef QELT_SUMS_NAME

}  // namespace qelt::engine

#endif
