// block_slot.h: one block of input on its way through the parallel writer,
// with the history it is primed with and the compressed bytes it becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qelt::parallel {

// The history each block after the first is primed with: the window of the
// format, the farthest back any match may reach.
constexpr size_t HISTORY_SIZE = 32 * 1024;

// The input of one block, in a piece of the run's block store. It serves its
// own block and, as history, the next one: it goes back to the pool once
// both are done with it.
struct input_buffer {
    uint8_t *bytes = nullptr;  // the piece, null until first lent
    uint8_t *block = nullptr;  // where in it the block starts
    unsigned users = 0;        // blocks not yet done with it
};

// The compressed bytes of one block, in a piece of the run's block store
// that has room for any block; should a block not fit all the same, it goes
// to storage of its own.
struct output_buffer {
    uint8_t *bytes = nullptr;  // the piece, null until first lent
    size_t piece_size = 0;
    std::unique_ptr<uint8_t[]> spill;
    size_t spill_size = 0;

    uint8_t *data() { return spill ? spill.get() : bytes; }
    const uint8_t *data() const { return spill ? spill.get() : bytes; }
    size_t size() const { return spill ? spill_size : piece_size; }
    // Room for `size` bytes; what the buffer held is lost.
    void grow(size_t size) {
        spill.reset(new uint8_t[size]);
        spill_size = size;
    }
};

struct block_slot {
    // The block's own bytes.
    input_buffer *input = nullptr;
    size_t length = 0;
    bool last = false;
    // The `history_length` bytes of the input before the block: the tail of
    // the block before it, read in place in that block's input buffer, or
    // read again with the block itself.
    input_buffer *history_source = nullptr;  // the block before it
    const uint8_t *history = nullptr;
    size_t history_length = 0;

    // The compressor's output, lent by the pool of outputs until the block
    // is written; the raw DEFLATE data is body_begin to body_end.
    output_buffer *output = nullptr;
    size_t body_begin = 0;
    size_t body_end = 0;
    uint32_t crc = 0;  // CRC-32 of the block's own bytes

    uint8_t *data() { return input->block; }
    const uint8_t *data() const { return input->block; }
};

}  // namespace qelt::parallel
