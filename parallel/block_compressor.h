// block_compressor.h: one compressing thread's engine, which turns a block
// into raw DEFLATE data that continues the blocks before it.
#pragma once

#include "block_slot.h"
#include "qelt.h"

namespace qelt::parallel {

// The memory of one compressor at the window and memory level the blocks are
// compressed with (437 KiB, and 64 KiB more at levels 7 to 9), and a little
// room.
constexpr size_t ENGINE_MEMORY = 512 * 1024;

// Room for the whole output of one call over a block of `length` bytes.
size_t output_room(size_t length);

// Each block is compressed from a fresh start of the engine, primed with its
// history as a preset dictionary, so that what it becomes depends on nothing
// but its own bytes and history. The engine runs with the RFC 1950 wrapper,
// the only kind that takes a dictionary; the wrapper's header and check
// value are cut off again, leaving the raw data between them.
class block_compressor {
  public:
    // The engine's memory comes from the `memory_size` bytes at `memory`,
    // which outlive the compressor (or from the C library beyond them, or
    // when null). Throws qelt::Error when the engine cannot be set up.
    block_compressor(int level, int strategy, uint8_t *memory = nullptr, size_t memory_size = 0);
    ~block_compressor();
    block_compressor(const block_compressor &) = delete;
    block_compressor &operator=(const block_compressor &) = delete;

    // Fills the block's output, body range and CRC. A block that is not the
    // last ends in a sync flush (the data ends on a byte boundary, no final
    // block); the last one ends the stream. Throws qelt::Error on failure.
    void compress(block_slot &block);

    // Whether the engine has taken memory beyond the bytes it was given.
    bool spilled() const { return arena_.spilled; }

  private:
    // Blocks handed out one after the other, zero-filled as the default
    // hooks hand them out, and never given back: the engine's memory lives
    // as long as the run's, and none of it goes back to the system while
    // other threads are at work.
    struct memory_arena {
        uint8_t *begin = nullptr, *next = nullptr, *end = nullptr;
        bool spilled = false;
    };
    static void *allocate(void *arena, uint32_t count, uint32_t size);
    static void release(void *arena, void *block);

    memory_arena arena_;
    codec_stream stream_{};
};

}  // namespace qelt::parallel
