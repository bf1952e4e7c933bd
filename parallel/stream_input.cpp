// stream_input.cpp: reading a stream into the parallel reader's buffer on a
// thread of its own.
#include "parallel/stream_input.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace qelt::parallel {

namespace {

// The most read at a time: the reader sees the bytes as each read ends.
constexpr size_t READ_SIZE = size_t{1} << 18;

// The buffer straight from the system, in huge pages where it grants them:
// the stream is read into fresh memory at the rate the pipe allows, and
// faulting it in 4 KiB pages halves that rate.
uint8_t *allocate_buffer(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t *>(p);
}

}  // namespace

void stream_input::release::operator()(uint8_t *p) const { munmap(p, bytes); }

stream_input::stream_input(const ParallelSource &source, size_t capacity,
                           std::span<const std::byte> first_bytes)
    : source_(source),
      capacity_(std::max(capacity, first_bytes.size())),
      buffer_(allocate_buffer(capacity_), release{capacity_}) {
    if (!first_bytes.empty()) std::memcpy(buffer_.get(), first_bytes.data(), first_bytes.size());
    held_ = first_bytes.size();
    thread_ = std::thread([this] { work(); });
}

stream_input::~stream_input() { stop(); }

void stream_input::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || held_ < capacity_; });
        if (stopping_) return;
        // The bytes from held_ on are this thread's until it has read into
        // them: nothing moves the buffer while it reads.
        uint8_t *at = buffer_.get() + held_;
        size_t room = std::min(capacity_ - held_, READ_SIZE);
        reading_ = true;
        lock.unlock();
        long got = source_(reinterpret_cast<std::byte *>(at), room);
        lock.lock();
        reading_ = false;
        if (got == PARALLEL_SOURCE_NOTHING_YET) {
            changed_.notify_all();
            continue;
        }
        if (got <= 0) {
            // A read error ends the stream here for the parallel reader;
            // the single-threaded reader meets it when it reads on.
            ended_ = true;
            changed_.notify_all();
            return;
        }
        read_ += static_cast<uint64_t>(got);
        held_ += static_cast<size_t>(got);
        changed_.notify_all();
    }
}

size_t stream_input::wait_for(size_t bytes, int patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto enough = [&] { return held_ >= bytes || held_ == capacity_ || ended_; };
    if (patience < 0)
        changed_.wait(lock, enough);
    else
        changed_.wait_for(lock, std::chrono::milliseconds(patience), enough);
    ended_seen_ = ended_;
    return held_;
}

void stream_input::drop_front(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !reading_; });
    std::memmove(buffer_.get(), buffer_.get() + count, held_ - count);
    held_ -= count;
    changed_.notify_all();
}

size_t stream_input::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    ended_seen_ = ended_;
    return held_;
}

uint64_t stream_input::bytes_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_;
}

}  // namespace qelt::parallel
