// marker_resolution.cpp: markers replaced by the bytes of the history.
#include "parallel/marker_resolution.h"

#include <algorithm>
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

// Narrows 64 symbols: 8 at a time in vector registers where none of the 8
// is a marker, through the map where one is.
inline void narrow(const uint16_t *from, unsigned char *to, const uint8_t *map) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from) + k);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(v, 8), zero)) == 0xffff) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to + 8 * k), _mm_packus_epi16(v, v));
        } else {
            for (int j = 0; j < 8; ++j) to[8 * k + j] = map[from[8 * k + j]];
        }
    }
#else
    for (size_t k = 0; k < 64; ++k) to[k] = map[from[k]];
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
        narrow(local, bytes + i, map);
    }
    for (; i < end; ++i) {
        uint16_t s;
        std::memcpy(&s, bytes + 2 * i, 2);
        bytes[i] = map[s];
    }
}

void advance_window(const piece_output &out, const uint8_t *map, uint8_t *next) {
    // The window's bytes from the old window, then the symbols, then the
    // bytes written as such, each as far as the last 32 KiB reach into them.
    size_t count = out.length;
    size_t kept = count < WINDOW_SIZE ? WINDOW_SIZE - count : 0;
    std::memcpy(next, map + MARKER_BASE + WINDOW_SIZE - kept, kept);
    size_t first = count - (WINDOW_SIZE - kept);  // the first position in the window
    size_t marked = out.symbol_count();
    uint8_t *to = next + kept;
    for (size_t j = first; j < marked; ++j) *to++ = map[out.symbols[j]];
    size_t from = std::max(first, marked);
    if (count > from) std::memcpy(to, out.bytes + (from - marked), count - from);
}

}  // namespace qelt::parallel
