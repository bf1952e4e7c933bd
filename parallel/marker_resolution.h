// marker_resolution.h: turning a piece's 16-bit symbols into bytes once the
// 32 KiB of history before it is known, and carrying that history from one
// piece to the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelt::parallel {

// Replaces each symbol by its byte: a symbol below 256 is the byte itself, a
// marker the byte of `window` (the 32 KiB before the piece) that it names.
// The bytes are written over the symbols, byte i at ((uint8_t *)symbols)[i].
void resolve_markers(uint16_t *symbols, size_t count, const uint8_t *window);

// The 32 KiB before the end of a piece of `count` symbols, from the 32 KiB
// before its start and its symbols (still unresolved), into `next`.
void advance_window(const uint16_t *symbols, size_t count, const uint8_t *window, uint8_t *next);

}  // namespace qelt::parallel
