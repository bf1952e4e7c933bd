// stream_input.h: the parallel reader's input read from a stream (a pipe)
// on a thread of its own, as fast as the stream gives it, into a buffer of a
// fixed size from which the reader drops what it has confirmed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "qelt/parallel_reader.hpp"

namespace qelt::parallel {

class stream_input {
  public:
    // Holds `first_bytes` (read from the stream already) and starts reading
    // the rest of the stream; the buffer holds `capacity` bytes, or
    // `first_bytes` when they are more.
    stream_input(const ParallelSource &source, size_t capacity,
                 std::span<const std::byte> first_bytes);
    // Stops reading (after the read under way, if any) and joins the thread.
    ~stream_input();
    stream_input(const stream_input &) = delete;
    stream_input &operator=(const stream_input &) = delete;

    // The buffer; its bytes below what wait_for returned stay as they are
    // until drop_front.
    const uint8_t *data() const { return buffer_.get(); }
    size_t capacity() const { return capacity_; }
    // Waits until `bytes` are held, the buffer is full or the stream has
    // ended, or (when `patience` is not negative) for that many milliseconds
    // at the most; the bytes held.
    size_t wait_for(size_t bytes, int patience = -1);
    // Whether the stream has ended (at the last wait_for).
    bool ended() const { return ended_seen_; }
    // Moves the bytes from `count` on to the front: nothing may read the
    // buffer meanwhile.
    void drop_front(size_t count);
    // Stops reading, after the read under way; the bytes held.  Afterwards
    // the stream goes on right after them.
    size_t stop();
    uint64_t bytes_read();

  private:
    void work();

    const ParallelSource &source_;
    size_t capacity_;
    struct release {
        size_t bytes;
        void operator()(uint8_t *p) const;
    };
    std::unique_ptr<uint8_t[], release> buffer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t held_ = 0;
    bool ended_ = false;
    bool ended_seen_ = false;
    bool stopping_ = false;
    bool reading_ = false;  // a read into the bytes from held_ on is under way
    uint64_t read_ = 0;
    std::thread thread_;
};

}  // namespace qelt::parallel
