// block_compressor.h: one compressing thread's engine, which turns a block
// into raw DEFLATE data that continues the blocks before it.
#pragma once

#include "block_slot.h"
#include "qelt.h"

namespace qelt::parallel {

// Room for the whole output of one call over a block of `length` bytes.
size_t output_room(size_t length);

// Each block is compressed from a fresh start of the engine, primed with its
// history as a preset dictionary, so that what it becomes depends on nothing
// but its own bytes and history. The engine runs with the RFC 1950 wrapper,
// the only kind that takes a dictionary; the wrapper's header and check
// value are cut off again, leaving the raw data between them.
class block_compressor {
  public:
    // Throws qelt::Error when the engine cannot be set up.
    block_compressor(int level, int strategy);
    ~block_compressor();
    block_compressor(const block_compressor &) = delete;
    block_compressor &operator=(const block_compressor &) = delete;

    // Fills the block's output, body range and CRC. A block that is not the
    // last ends in a sync flush (the data ends on a byte boundary, no final
    // block); the last one ends the stream. Throws qelt::Error on failure.
    void compress(block_slot &block);

  private:
    codec_stream stream_{};
};

}  // namespace qelt::parallel
