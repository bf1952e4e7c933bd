// marker_resolution.cpp: markers replaced by the bytes of the history.
#include "parallel/marker_resolution.h"

#include <cstring>

#include "parallel/marker_decoder.h"

namespace qelt::parallel {

namespace {

inline uint8_t byte_of(uint16_t symbol, const uint8_t *window) {
    return symbol < MARKER_BASE ? static_cast<uint8_t>(symbol) : window[symbol - MARKER_BASE];
}

}  // namespace

void resolve_markers(uint16_t *symbols, size_t count, const uint8_t *window) {
    // Byte i lands at byte offset i, which symbols 0 to i/2 occupied: all of
    // them are read by then, so the forward walk never reads what it wrote.
    // Whole pieces go through a local copy, which also lets the compiler
    // narrow them in vector registers.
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
            for (size_t k = 0; k < PIECE; ++k) bytes[i + k] = byte_of(local[k], window);
        }
    }
    for (; i < count; ++i) {
        uint16_t s;
        std::memcpy(&s, bytes + 2 * i, 2);
        bytes[i] = byte_of(s, window);
    }
}

void advance_window(const uint16_t *symbols, size_t count, const uint8_t *window, uint8_t *next) {
    size_t kept = count < WINDOW_SIZE ? WINDOW_SIZE - count : 0;
    std::memmove(next, window + WINDOW_SIZE - kept, kept);
    const uint16_t *from = symbols + (count - (WINDOW_SIZE - kept));
    for (size_t i = 0; i < WINDOW_SIZE - kept; ++i) next[kept + i] = byte_of(from[i], window);
}

}  // namespace qelt::parallel
