// block_queue.h: the bounded ring of blocks shared by the parallel writer's
// reader (the caller), its compressors and its writer thread.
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
// the writer when it runs a ring ahead, and memory stays that of the ring.
// Blocks are submitted, taken and written in order. Every wait also ends when
// the run stops (a failure anywhere, or abandonment): the waiting call then
// returns null.
class block_queue {
  public:
    explicit block_queue(size_t slots);

    // Reader: the slot for block `index`, once free.
    block_slot *acquire(uint64_t index);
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
    void done(uint64_t index);

    // Writer: block `index` once compressed; then release it for reuse.
    block_slot *wait_done(uint64_t index);
    void release(uint64_t index);

    // Any thread: ends the run; the first failure given is kept.
    void stop(std::exception_ptr failure = nullptr);
    bool stopped();
    std::exception_ptr failure();

  private:
    enum class state : uint8_t { free, taken, queued, compressing, done };

    std::mutex mutex_;
    std::condition_variable reader_wake_, compressor_wake_, writer_wake_;
    std::vector<block_slot> slots_;
    std::vector<state> states_;
    uint64_t submitted_ = 0;          // blocks handed to the compressors
    uint64_t next_to_take_ = 0;       // the next block a compressor takes
    uint64_t ready_compressors_ = 0;  // compressors not busy with a block
    bool closed_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

}  // namespace qelt::parallel
