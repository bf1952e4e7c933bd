// marker_resolution.cpp: markers replaced by the bytes of the history.
#include "parallel/marker_resolution.h"

#include <cstring>

#include "parallel/marker_decoder.h"

namespace qelt::parallel {

void build_symbol_map(const uint8_t *window, uint8_t *map) {
    for (unsigned i = 0; i < MARKER_BASE; ++i) map[i] = static_cast<uint8_t>(i);
    std::memcpy(map + MARKER_BASE, window, WINDOW_SIZE);
}

void resolve_markers(uint16_t *symbols, size_t count, const uint8_t *map) {
    // Byte i lands at byte offset i, which symbols 0 to i/2 occupied: all of
    // them are read by then.  Pieces go through a local copy, which keeps
    // each piece's reads ahead of its writes.
    unsigned char *bytes = reinterpret_cast<unsigned char *>(symbols);
    constexpr size_t PIECE = 64;
    uint16_t local[PIECE];
    size_t i = 0;
    for (; i + PIECE <= count; i += PIECE) {
        std::memcpy(local, bytes + 2 * i, sizeof local);
        uint16_t any_marker = 0;
        for (size_t k = 0; k < PIECE; ++k) any_marker |= local[k];
        if (any_marker < MARKER_BASE) {
            for (size_t k = 0; k < PIECE; ++k) bytes[i + k] = static_cast<uint8_t>(local[k]);
        } else {
            for (size_t k = 0; k < PIECE; ++k) bytes[i + k] = map[local[k]];
        }
    }
    for (; i < count; ++i) {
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
