// worker_pool.h: the threads of one parallel run, joined on every path.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace qelt::parallel {

// Threads may be started from any thread, also from those of the pool, up to
// the number the pool was made for. Their stacks are reserved at once, in
// one mapping that lives as long as the pool, and starting or ending a
// thread allocates and frees nothing: in a process whose other threads are
// at work, every mapping made or given back in between costs each of them a
// halt (the system invalidates their address translations), and every
// thread's first allocation makes the C library set up memory of its own for
// it.
class worker_pool {
  public:
    explicit worker_pool(size_t capacity);
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;
    ~worker_pool();

    // Starts a thread running `work`, which must not throw; throws
    // std::system_error when the system refuses one or the pool is full (the
    // threads started before keep running).
    void start(std::function<void()> work);
    size_t size();
    // Waits for every thread started so far, and for those they start.
    void join();

  private:
    struct worker {
        std::function<void()> work;
        pthread_t thread{};
        bool joined = false;  // joined, or being joined
    };
    static void *run(void *worker);
    void reserve_stacks();

    std::mutex mutex_;
    std::vector<worker> workers_;  // never reallocated: threads hold their entries
    size_t started_ = 0;
    uint8_t *stacks_ = nullptr;  // one stack and its guard page per worker, or null
    size_t stack_span_ = 0;
};

}  // namespace qelt::parallel
