// block_queue.h: the bounded ring of blocks shared by the parallel writer's
// reader (the caller), its compressors and its writer thread, and the pool
// of input buffers the blocks are read into.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "block_slot.h"

namespace qelt::parallel {

// Block n lives in slot n mod the slot count, from the moment the reader
// takes it until the writer has written it; the reader therefore waits for
// the writer when it runs a ring ahead. The storage of a block is lent to it
// from two pools: its input buffer until the block and the one after it are
// compressed, so that a block that takes long to compress holds up only the
// output of those after it, which is mostly smaller than their input; its
// output buffer (one for each slot) from the moment a compressor takes it
// until it is written. Both pools lend the buffer given back last, so that
// the buffers in use stay few and warm in the caches, and memory the run
// never needs at once is never touched.
// Blocks are submitted, taken and written in order. Every wait also ends when
// the run stops (a failure anywhere, or abandonment): the waiting call then
// returns null.
class block_queue {
  public:
    block_queue(size_t slots, size_t inputs);

    // Reader: the slot for block `index` with an input buffer of its own,
    // once both are free. `before` is the slot of block `index - 1` (null for
    // the first block): its input buffer stays until this block is
    // compressed, since its tail is this block's history.
    block_slot *acquire(uint64_t index, block_slot *before);
    // Reader: block `index` is filled and goes to the compressors; blocks
    // come in order, from 0.
    void submit(uint64_t index);
    // Reader: no block follows those submitted; idle compressors leave.
    void close();
    // Reader: whether another compressor would find work waiting; counts it
    // as ready when so.
    bool add_compressor_if_needed();

    // Compressor: the next submitted block and its number, or null when the
    // queue is closed and empty, or the run stopped.
    block_slot *take(uint64_t &index);
    // Compressor: block `index` is compressed; the input buffers it read go
    // back to the pool unless another block still reads them.
    void done(uint64_t index);

    // Writer: block `index` once compressed; then release it and its output
    // buffer for reuse.
    block_slot *wait_done(uint64_t index);
    void release(uint64_t index);

    // Any thread: ends the run; the first failure given is kept.
    void stop(std::exception_ptr failure = nullptr);
    bool stopped();
    std::exception_ptr failure();

  private:
    enum class state : uint8_t { free, taken, queued, compressing, done };

    bool reader_may_go(size_t at) const {
        return stopped_ || (states_[at] == state::free && !free_inputs_.empty());
    }
    void put_back(input_buffer *input);  // with the lock held

    std::mutex mutex_;
    std::condition_variable reader_wake_, compressor_wake_, writer_wake_;
    std::vector<block_slot> slots_;
    std::vector<state> states_;
    std::vector<input_buffer> inputs_;
    std::vector<input_buffer *> free_inputs_;
    std::vector<block_buffer> outputs_;
    std::vector<block_buffer *> free_outputs_;
    uint64_t submitted_ = 0;          // blocks handed to the compressors
    uint64_t next_to_take_ = 0;       // the next block a compressor takes
    uint64_t ready_compressors_ = 0;  // compressors not busy with a block
    uint64_t writer_wants_ = UINT64_MAX;  // the block the writer waits for
    bool reader_waiting_ = false;
    bool closed_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

}  // namespace qelt::parallel
