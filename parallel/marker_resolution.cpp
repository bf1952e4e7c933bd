// marker_resolution.cpp: markers replaced by the bytes of the history.
#include "parallel/marker_resolution.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parallel/marker_decoder.h"

namespace qelt::parallel {

void build_symbol_map(const uint8_t *window, uint8_t *map) {
    for (unsigned i = 0; i < MARKER_BASE; ++i) map[i] = static_cast<uint8_t>(i);
    std::memcpy(map + MARKER_BASE, window, WINDOW_SIZE);
}

namespace {

// Narrows 64 symbols that are all bytes; false (nothing written) when one of
// them is a marker.
inline bool narrow_bytes(const uint16_t *from, unsigned char *to) {
#if defined(__SSE2__)
    __m128i v[8];
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from) + k);
        any = _mm_or_si128(any, v[k]);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(any, 8), _mm_setzero_si128())) != 0xffff)
        return false;
    for (int k = 0; k < 4; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to) + k,
                         _mm_packus_epi16(v[2 * k], v[2 * k + 1]));
    return true;
#else
    uint16_t any = 0;
    for (size_t k = 0; k < 64; ++k) any |= from[k];
    if (any >= MARKER_BASE) return false;
    for (size_t k = 0; k < 64; ++k) to[k] = static_cast<uint8_t>(from[k]);
    return true;
#endif
}

}  // namespace

void resolve_markers(uint16_t *symbols, size_t begin, size_t end, const uint8_t *map) {
    // Byte i lands at byte offset i, which symbols 0 to i/2 occupied: all of
    // them are read by then.  Pieces go through a local copy, which keeps
    // each piece's reads ahead of its writes.
    unsigned char *bytes = reinterpret_cast<unsigned char *>(symbols);
    constexpr size_t PIECE = 64;
    uint16_t local[PIECE];
    size_t i = begin;
    for (; i + PIECE <= end; i += PIECE) {
        std::memcpy(local, bytes + 2 * i, sizeof local);
        if (!narrow_bytes(local, bytes + i))
            for (size_t k = 0; k < PIECE; ++k) bytes[i + k] = map[local[k]];
    }
    for (; i < end; ++i) {
        uint16_t s;
        std::memcpy(&s, bytes + 2 * i, 2);
        bytes[i] = map[s];
    }
}

void advance_window(const uint16_t *symbols, size_t count, const uint8_t *map, uint8_t *next) {
    size_t kept = count < WINDOW_SIZE ? WINDOW_SIZE - count : 0;
    std::memcpy(next, map + MARKER_BASE + WINDOW_SIZE - kept, kept);
    const uint16_t *from = symbols + (count - (WINDOW_SIZE - kept));
    for (size_t i = 0; i < WINDOW_SIZE - kept; ++i) next[kept + i] = map[from[i]];
}

}  // namespace qelt::parallel
