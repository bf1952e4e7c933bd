// marker_resolution.h: turning a piece's 16-bit symbols into bytes once the
// 32 KiB of history before it is known, and carrying that history from one
// piece to the next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parallel/marker_decoder.h"

namespace qelt::parallel {

// The byte of every symbol: the 256 bytes themselves, then the 32 KiB of
// history that the markers name.  One lookup per symbol, with no branch on
// whether it is a marker: in text the markers stay mixed in with the bytes
// for a long way, copied on from copy to copy.
inline constexpr size_t SYMBOL_MAP_SIZE = 256 + 32768;
void build_symbol_map(const uint8_t *window, uint8_t *map);

// Replaces symbols `begin` to `end` by their bytes from `map`.  The bytes
// are written over the symbols, byte i at ((uint8_t *)symbols)[i]; ranges
// are resolved in order, each after the one before it.
void resolve_markers(uint16_t *symbols, size_t begin, size_t end, const uint8_t *map);

// The 32 KiB before the end of a piece's output (its symbols still
// unresolved), from the 32 KiB before its start (`map` built from them),
// into `next`.
void advance_window(const piece_output &out, const uint8_t *map, uint8_t *next);

}  // namespace qelt::parallel
