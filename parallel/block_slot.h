// block_slot.h: one block of input on its way through the parallel writer,
// with the history it is primed with and the compressed bytes it becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelt::parallel {

// The history each block after the first is primed with: the window of the
// format, the farthest back any match may reach.
constexpr size_t HISTORY_SIZE = 32 * 1024;

struct block_slot {
    // `history` bytes of the input before the block, then the block itself.
    std::vector<uint8_t> input;
    size_t history = 0;
    size_t length = 0;
    bool last = false;

    // The compressor's output; the raw DEFLATE data is body_begin to body_end.
    std::vector<uint8_t> output;
    size_t body_begin = 0;
    size_t body_end = 0;
    uint32_t crc = 0;  // CRC-32 of the block's own bytes

    uint8_t *data() { return input.data() + history; }
    const uint8_t *data() const { return input.data() + history; }
};

}  // namespace qelt::parallel
