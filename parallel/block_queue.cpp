// block_queue.cpp: the ring of blocks, the pool of their input buffers and
// the waits of the threads on them.
#include "block_queue.h"

namespace qelt::parallel {

block_queue::block_queue(size_t slots, size_t inputs)
    : slots_(slots), states_(slots, state::free), inputs_(inputs), outputs_(slots) {
    // The first buffers lent are those at the front.
    free_inputs_.reserve(inputs);
    for (size_t i = inputs; i-- > 0;) free_inputs_.push_back(&inputs_[i]);
    free_outputs_.reserve(slots);
    for (size_t i = slots; i-- > 0;) free_outputs_.push_back(&outputs_[i]);
}

void block_queue::put_back(input_buffer *input) {
    if (--input->users == 0) free_inputs_.push_back(input);
}

block_slot *block_queue::acquire(uint64_t index, block_slot *before) {
    size_t at = index % slots_.size();
    std::unique_lock lock(mutex_);
    if (!reader_may_go(at)) {
        reader_waiting_ = true;
        reader_wake_.wait(lock, [&] { return reader_may_go(at); });
        reader_waiting_ = false;
    }
    if (stopped_) return nullptr;
    states_[at] = state::taken;
    block_slot &slot = slots_[at];
    slot.input = free_inputs_.back();
    free_inputs_.pop_back();
    slot.input->users = 1;
    slot.history_source = before ? before->input : nullptr;
    if (before) ++before->input->users;
    return &slot;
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
    // As many outputs as slots: one is always free for a block taken.
    block_slot &slot = slots_[at];
    slot.output = free_outputs_.back();
    free_outputs_.pop_back();
    return &slot;
}

void block_queue::done(uint64_t index) {
    bool wake_reader, wake_writer;
    {
        std::lock_guard lock(mutex_);
        block_slot &slot = slots_[index % slots_.size()];
        states_[index % slots_.size()] = state::done;
        ++ready_compressors_;
        put_back(slot.input);
        if (slot.history_source) put_back(slot.history_source);
        wake_reader = reader_waiting_;
        wake_writer = writer_wants_ == index;
    }
    if (wake_reader) reader_wake_.notify_one();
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
    bool wake_reader;
    {
        std::lock_guard lock(mutex_);
        size_t at = index % slots_.size();
        states_[at] = state::free;
        free_outputs_.push_back(slots_[at].output);
        slots_[at].output = nullptr;
        wake_reader = reader_waiting_;
    }
    if (wake_reader) reader_wake_.notify_one();
}

void block_queue::stop(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex_);
        if (failure && !failure_) failure_ = failure;
        stopped_ = true;
    }
    reader_wake_.notify_all();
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
