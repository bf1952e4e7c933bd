// worker_pool.h: the threads of one parallel run, joined on every path.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qelt::parallel {

// Threads may be started from any thread, also from those of the pool.
class worker_pool {
  public:
    worker_pool() = default;
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;
    ~worker_pool() { join(); }

    // Starts a thread running `work`; throws std::system_error when the
    // system refuses one (the threads started before keep running).
    void start(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(work));
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }
    // Waits for every thread started so far, and for those they start.
    void join() {
        for (;;) {
            std::thread next;
            {
                std::lock_guard lock(mutex_);
                if (threads_.empty()) return;
                next = std::move(threads_.back());
                threads_.pop_back();
            }
            if (next.joinable()) next.join();
        }
    }

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace qelt::parallel
