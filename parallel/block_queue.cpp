// block_queue.cpp: the ring of blocks, the pool of their input buffers and
// the waits of the threads on them.
#include "block_queue.h"

namespace qelt::parallel {

block_queue::block_queue(size_t slots, size_t inputs, size_t input_size, size_t output_size)
    : slots_(slots),
      states_(slots, state::free),
      input_store_(input_size),
      output_store_(output_size),
      inputs_(inputs),
      outputs_(slots) {
    // The first buffers lent are those at the front.
    free_inputs_.reserve(inputs);
    for (size_t i = inputs; i-- > 0;) free_inputs_.push_back(&inputs_[i]);
    free_outputs_.reserve(slots);
    for (size_t i = slots; i-- > 0;) free_outputs_.push_back(&outputs_[i]);
}

void block_queue::lend_output(block_slot &slot) {
    // As many outputs as slots: one is always free for a block taken.
    output_buffer *output = free_outputs_.back();
    if (output->bytes == nullptr) {
        output->bytes = output_store_.carve();
        output->piece_size = output_store_.piece_size();
    }
    free_outputs_.pop_back();
    slot.output = output;
}

void block_queue::made_room() {
    if (room_waiters_ > 0) room_wake_.notify_one();
}

void block_queue::put_back(input_buffer *input) {
    if (--input->users == 0) free_inputs_.push_back(input);
}

block_slot &block_queue::lend(uint64_t index) {
    size_t at = index % slots_.size();
    states_[at] = state::taken;
    block_slot &slot = slots_[at];
    input_buffer *input = free_inputs_.back();
    if (input->bytes == nullptr) input->bytes = input_store_.carve();
    free_inputs_.pop_back();
    slot.input = input;
    input->users = 1;
    slot.history_source = nullptr;
    return slot;
}

block_slot *block_queue::acquire(uint64_t index, block_slot *before) {
    std::unique_lock lock(mutex_);
    if (!stopped_ && !room_for(index)) {
        ++room_waiters_;
        room_wake_.wait(lock, [&] { return stopped_ || room_for(index); });
        --room_waiters_;
    }
    if (stopped_) return nullptr;
    block_slot &slot = lend(index);
    if (before) {
        slot.history_source = before->input;
        ++before->input->users;
    }
    return &slot;
}

block_slot *block_queue::claim(uint64_t &index) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return stopped_ || closed_ || room_for(next_to_claim_); };
    if (!ready()) {
        ++room_waiters_;
        room_wake_.wait(lock, ready);
        --room_waiters_;
    }
    if (stopped_ || closed_) return nullptr;
    index = next_to_claim_++;
    block_slot &slot = lend(index);
    // Room is made for one block at a time, and one waiting thread woken
    // for it (see made_room); the next one is woken if there is more.
    if (room_waiters_ > 0 && room_for(next_to_claim_)) room_wake_.notify_one();
    return &slot;
}

bool block_queue::read(uint64_t index, size_t length, bool full) {
    std::lock_guard lock(mutex_);
    block_slot &slot = slots_[index % slots_.size()];
    if (stopped_ || index > last_read_) {
        give_up(index);
        return false;
    }
    slot.length = length;
    slot.last = !full;
    // A full block has a block after it, which checks its history against
    // this one's tail.
    if (full) ++slot.input->users;
    if (!full) {
        last_read_ = index;
        closed_ = true;
        if (room_waiters_ > 0) room_wake_.notify_all();
    }
    states_[index % slots_.size()] = state::compressing;
    lend_output(slot);
    if (read_waiters_ > 0) read_wake_.notify_all();
    return true;
}

block_queue::succession block_queue::follows(uint64_t index, const input_buffer *&before,
                                             bool wait) {
    before = nullptr;
    if (index == 0) return succession::follows;
    std::unique_lock lock(mutex_);
    // The slot of the block before stays its own until this block is
    // written (see release), so its state tells whether it has been read.
    const size_t at = (index - 1) % slots_.size();
    auto known = [&] { return stopped_ || index > last_read_ || states_[at] != state::taken; };
    if (!known()) {
        if (!wait) return succession::unknown;
        ++read_waiters_;
        read_wake_.wait(lock, known);
        --read_waiters_;
    }
    if (stopped_ || index > last_read_) {
        if (!stopped_) give_up(index);
        return succession::beyond;
    }
    block_slot &slot = slots_[index % slots_.size()];
    slot.history_source = slots_[at].input;
    before = slot.history_source;
    return succession::follows;
}

void block_queue::give_up(uint64_t index) {
    const size_t at = index % slots_.size();
    block_slot &slot = slots_[at];
    states_[at] = state::free;
    // No block after it is part of the input either, to read it.
    slot.input->users = 0;
    free_inputs_.push_back(slot.input);
    slot.input = nullptr;
    if (slot.output) free_outputs_.push_back(slot.output);
    slot.output = nullptr;
    made_room();
}

void block_queue::submit(uint64_t index) {
    {
        std::lock_guard lock(mutex_);
        states_[index % slots_.size()] = state::queued;
        submitted_ = index + 1;
    }
    compressor_wake_.notify_one();
}

void block_queue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    room_wake_.notify_all();
    compressor_wake_.notify_all();
}

bool block_queue::add_compressor_if_needed() {
    std::lock_guard lock(mutex_);
    if (submitted_ - next_to_take_ <= ready_compressors_) return false;
    ++ready_compressors_;
    return true;
}

block_slot *block_queue::take(uint64_t &index) {
    std::unique_lock lock(mutex_);
    compressor_wake_.wait(lock, [&] { return stopped_ || closed_ || next_to_take_ < submitted_; });
    if (stopped_ || next_to_take_ == submitted_) return nullptr;
    index = next_to_take_++;
    --ready_compressors_;
    size_t at = index % slots_.size();
    states_[at] = state::compressing;
    block_slot &slot = slots_[at];
    lend_output(slot);
    return &slot;
}

void block_queue::done(uint64_t index) {
    bool wake_writer;
    {
        std::lock_guard lock(mutex_);
        block_slot &slot = slots_[index % slots_.size()];
        states_[index % slots_.size()] = state::done;
        ++ready_compressors_;
        put_back(slot.input);
        if (slot.history_source) put_back(slot.history_source);
        made_room();
        wake_writer = writer_wants_ == index;
    }
    if (wake_writer) writer_wake_.notify_one();
}

block_slot *block_queue::wait_done(uint64_t index) {
    size_t at = index % slots_.size();
    std::unique_lock lock(mutex_);
    if (!stopped_ && states_[at] != state::done) {
        writer_wants_ = index;
        writer_wake_.wait(lock, [&] { return stopped_ || states_[at] == state::done; });
        writer_wants_ = UINT64_MAX;
    }
    if (stopped_) return nullptr;
    return &slots_[at];
}

void block_queue::release(uint64_t index) {
    std::lock_guard lock(mutex_);
    size_t at = index % slots_.size();
    states_[at] = state::free;
    free_outputs_.push_back(slots_[at].output);
    slots_[at].output = nullptr;
    made_room();
}

void block_queue::prefer_huge_pages() {
    std::lock_guard lock(mutex_);
    // Outputs are only partly written, and mostly reused: small pages hold
    // only what is written.
    input_store_.prefer_huge_pages();
}

void block_queue::stop(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex_);
        if (failure && !failure_) failure_ = failure;
        stopped_ = true;
    }
    room_wake_.notify_all();
    read_wake_.notify_all();
    compressor_wake_.notify_all();
    writer_wake_.notify_all();
}

bool block_queue::stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::exception_ptr block_queue::failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

}  // namespace qelt::parallel
