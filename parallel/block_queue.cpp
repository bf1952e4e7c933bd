// block_queue.cpp: the ring of blocks and the waits of the threads on it.
#include "block_queue.h"

namespace qelt::parallel {

block_queue::block_queue(size_t slots) : slots_(slots), states_(slots, state::free) {}

block_slot *block_queue::acquire(uint64_t index) {
    size_t at = index % slots_.size();
    std::unique_lock lock(mutex_);
    reader_wake_.wait(lock, [&] { return stopped_ || states_[at] == state::free; });
    if (stopped_) return nullptr;
    states_[at] = state::taken;
    return &slots_[at];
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
    return &slots_[at];
}

void block_queue::done(uint64_t index) {
    {
        std::lock_guard lock(mutex_);
        states_[index % slots_.size()] = state::done;
        ++ready_compressors_;
    }
    writer_wake_.notify_one();
}

block_slot *block_queue::wait_done(uint64_t index) {
    size_t at = index % slots_.size();
    std::unique_lock lock(mutex_);
    writer_wake_.wait(lock, [&] { return stopped_ || states_[at] == state::done; });
    if (stopped_) return nullptr;
    return &slots_[at];
}

void block_queue::release(uint64_t index) {
    {
        std::lock_guard lock(mutex_);
        states_[index % slots_.size()] = state::free;
    }
    reader_wake_.notify_one();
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
