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

}  // namespace

__attribute__((target("avx2"))) uint32_t adler32_avx2(uint32_t running, const uint8_t *bytes,
                                                      uint32_t length) {
    if (bytes == nullptr) return 1;
    if (length == 0) return running;
    uint64_t low = running & 0xffff, high = running >> 16;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights_first =
        _mm256_load_si256(reinterpret_cast<const __m256i *>(chunk_weights));
    const __m256i weights_second =
        _mm256_load_si256(reinterpret_cast<const __m256i *>(chunk_weights + 32));
    while (length >= chunk) {
        const uint32_t n = (length < piece_limit ? length : piece_limit) & ~(chunk - 1);
        __m256i sums = zero, earlier = zero, weighted = zero;
        for (const uint8_t *p = bytes, *end = bytes + n; p != end; p += chunk) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
            prefetch(p);
            earlier = _mm256_add_epi64(earlier, sums);
            sums = _mm256_add_epi64(
                sums, _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
            // Byte times weight in pairs (at most 255 * (64 + 63), below the
            // 16-bit saturation point), then pairs into 32-bit lanes.
            const __m256i wa = _mm256_madd_epi16(_mm256_maddubs_epi16(a, weights_first), ones);
            const __m256i wb = _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights_second), ones);
            weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(wa, wb));
        }
        uint64_t sum_lanes[4], earlier_lanes[4];
        uint32_t weighted_lanes[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sum_lanes), sums);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(earlier_lanes), earlier);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(weighted_lanes), weighted);
        add_piece(low, high, n, lane_total(sum_lanes), lane_total(earlier_lanes),
                  lane_total(weighted_lanes));
        bytes += n;
        length -= n;
    }
    return finish(low, high, bytes, length);
}

__attribute__((target("avx512f,avx512bw,avx2"))) uint32_t adler32_avx512(uint32_t running,
                                                                         const uint8_t *bytes,
                                                                         uint32_t length) {
    if (bytes == nullptr) return 1;
    if (length == 0) return running;
    uint64_t low = running & 0xffff, high = running >> 16;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i ones = _mm512_set1_epi16(1);
    const __m512i weights = _mm512_load_si512(chunk_weights);
    while (length >= chunk) {
        const uint32_t n = (length < piece_limit ? length : piece_limit) & ~(chunk - 1);
        __m512i sums = zero, earlier = zero, weighted = zero;
        for (const uint8_t *p = bytes, *end = bytes + n; p != end; p += chunk) {
            const __m512i a = _mm512_loadu_si512(p);
            prefetch(p);
            earlier = _mm512_add_epi64(earlier, sums);
            sums = _mm512_add_epi64(sums, _mm512_sad_epu8(a, zero));
            weighted = _mm512_add_epi32(weighted,
                                        _mm512_madd_epi16(_mm512_maddubs_epi16(a, weights), ones));
        }
        uint64_t sum_lanes[8], earlier_lanes[8];
        uint32_t weighted_lanes[16];
        _mm512_storeu_si512(sum_lanes, sums);
        _mm512_storeu_si512(earlier_lanes, earlier);
        _mm512_storeu_si512(weighted_lanes, weighted);
        add_piece(low, high, n, lane_total(sum_lanes), lane_total(earlier_lanes),
                  lane_total(weighted_lanes));
        bytes += n;
        length -= n;
    }
    return finish(low, high, bytes, length);
}

}  // namespace qelt::engine

#endif
