// block_slot.h: one block of input on its way through the parallel writer,
// with the history it is primed with and the compressed bytes it becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace qelt::parallel {

// The history each block after the first is primed with: the window of the
// format, the farthest back any match may reach.
constexpr size_t HISTORY_SIZE = 32 * 1024;

// Storage of a block, left unfilled and aligned to a cache line: the copies
// into and out of it (the system's read, the engine's) run at full speed only
// on aligned addresses, and on some processors at a fraction of it on the
// 16-byte alignment of an ordinary allocation.
class block_buffer {
  public:
    static constexpr std::align_val_t ALIGNMENT{64};

    uint8_t *data() { return bytes_.get(); }
    const uint8_t *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    // At least `size` bytes; what the buffer held is lost when it grows.
    void reserve(size_t size) {
        if (size <= size_) return;
        bytes_.reset();
        size_ = 0;
        bytes_.reset(static_cast<uint8_t *>(::operator new(size, ALIGNMENT)));
        size_ = size;
    }

  private:
    struct release {
        void operator()(uint8_t *bytes) const { ::operator delete(bytes, ALIGNMENT); }
    };
    std::unique_ptr<uint8_t[], release> bytes_;
    size_t size_ = 0;
};

// The input of one block. It serves its own block and, as history, the next
// one: it goes back to the pool once both are compressed.
struct input_buffer {
    block_buffer bytes;
    unsigned users = 0;  // blocks not yet compressed that read it
};

struct block_slot {
    // The block's own bytes.
    input_buffer *input = nullptr;
    size_t length = 0;
    bool last = false;
    // The `history_length` bytes of the input before the block: the tail of
    // the block before it, read in place in that block's input buffer.
    input_buffer *history_source = nullptr;
    const uint8_t *history = nullptr;
    size_t history_length = 0;

    // The compressor's output, lent by the pool of outputs until the block
    // is written; the raw DEFLATE data is body_begin to body_end.
    block_buffer *output = nullptr;
    size_t body_begin = 0;
    size_t body_end = 0;
    uint32_t crc = 0;  // CRC-32 of the block's own bytes

    uint8_t *data() { return input->bytes.data(); }
    const uint8_t *data() const { return input->bytes.data(); }
};

}  // namespace qelt::parallel
