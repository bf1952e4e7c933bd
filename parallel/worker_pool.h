// worker_pool.h: the threads of one parallel run, joined on every path.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace qelt::parallel {

class worker_pool {
  public:
    worker_pool() = default;
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;
    ~worker_pool() { join(); }

    // Starts a thread running `work`; throws std::system_error when the
    // system refuses one (the threads started before keep running).
    void start(std::function<void()> work) { threads_.emplace_back(std::move(work)); }
    size_t size() const { return threads_.size(); }
    // Waits for every thread started so far.
    void join() {
        for (std::thread &t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

  private:
    std::vector<std::thread> threads_;
};

}  // namespace qelt::parallel
