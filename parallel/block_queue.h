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
#include "block_store.h"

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
// Blocks are submitted, taken and written in order; when the compressors read
// the input themselves, they claim blocks in order and read them at once.
// Every wait also ends when
// the run stops (a failure anywhere, or abandonment): the waiting call then
// returns null.
class block_queue {
  public:
    // `slots` blocks at most in flight, and as many outputs of up to
    // `output_size` bytes; `inputs` inputs of up to `input_size`.
    block_queue(size_t slots, size_t inputs, size_t input_size, size_t output_size);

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

    // Positional reading, where the compressors read their blocks themselves,
    // several at once. Compressor: the number and slot of the next block to
    // read, with an input buffer of its own, once both are free; null once
    // the last block has been read, or the run stopped.
    block_slot *claim(uint64_t &index);
    // Compressor: block `index` has been read, `length` bytes, `full` when
    // the input went on beyond it; it gets its output buffer. False when an
    // earlier block was the last: this one lies beyond the input and is
    // given up.
    bool read(uint64_t index, size_t length, bool full);
    // Compressor: whether block `index` is part of the input, which only the
    // block before it tells, once read; `wait` waits for that, else the
    // answer may be `unknown`. If it follows, `before` is that block's input
    // (null for the first block), kept until this block is done; if it lies
    // beyond the input, the block is given up.
    enum class succession : uint8_t { follows, beyond, unknown };
    succession follows(uint64_t index, const input_buffer *&before, bool wait);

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

    // The input buffers lent from now on come from huge pages where the
    // system grants them (see block_store).
    void prefer_huge_pages();

    // Any thread: ends the run; the first failure given is kept.
    void stop(std::exception_ptr failure = nullptr);
    bool stopped();
    std::exception_ptr failure();

  private:
    enum class state : uint8_t { free, taken, queued, compressing, done };

    bool room_for(uint64_t index) const {
        return states_[index % slots_.size()] == state::free && !free_inputs_.empty();
    }
    // With the lock held: the slot of block `index` and an input buffer for
    // it; the input buffer given back when no block reads it any more.
    block_slot &lend(uint64_t index);
    void put_back(input_buffer *input);
    // With the lock held: a slot or an input has been given back; one thread
    // waiting for room is woken.
    void made_room();
    // With the lock held: an output buffer for block `index`.
    void lend_output(block_slot &slot);
    // With the lock held: block `index` lies beyond the input; its slot and
    // buffers go back.
    void give_up(uint64_t index);

    std::mutex mutex_;
    std::condition_variable room_wake_, read_wake_, compressor_wake_, writer_wake_;
    std::vector<block_slot> slots_;
    std::vector<state> states_;
    block_store input_store_, output_store_;
    std::vector<input_buffer> inputs_;
    std::vector<input_buffer *> free_inputs_;
    std::vector<output_buffer> outputs_;
    std::vector<output_buffer *> free_outputs_;
    uint64_t submitted_ = 0;          // blocks handed to the compressors
    uint64_t next_to_take_ = 0;       // the next block a compressor takes
    uint64_t ready_compressors_ = 0;  // compressors not busy with a block
    uint64_t writer_wants_ = UINT64_MAX;  // the block the writer waits for
    uint64_t next_to_claim_ = 0;
    uint64_t last_read_ = UINT64_MAX;  // the last block, once read
    unsigned room_waiters_ = 0;        // threads waiting for a slot and input
    unsigned read_waiters_ = 0;        // threads waiting for a block to be read
    bool closed_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

}  // namespace qelt::parallel
