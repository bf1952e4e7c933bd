// chunk_scheduler.h: the parallel reader's workers: a fixed set of threads
// taking jobs from one queue, and the completion flags the reader waits on.
// The reader bounds the number of jobs it keeps queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qelt::parallel {

class chunk_scheduler {
  public:
    explicit chunk_scheduler(unsigned threads);
    // Finishes the queued jobs and joins every worker.
    ~chunk_scheduler();
    chunk_scheduler(const chunk_scheduler &) = delete;
    chunk_scheduler &operator=(const chunk_scheduler &) = delete;

    // A job must not throw.  A job, and the flag that it sets when it has run.  An urgent job goes
    // before those queued: the reader waits on it to deliver.
    void submit(std::function<void()> job, bool &done, bool urgent = false);
    // Waits until `done` (set by a job of this scheduler) is true; a job
    // that no worker has taken yet runs on the waiting thread.
    void wait(const bool &done);
    // Whether `done` is true yet, without waiting.
    bool ready(const bool &done);

  private:
    void work();
    void stop();

    std::mutex mutex_;
    std::condition_variable jobs_ready_;
    std::condition_variable job_finished_;
    std::deque<std::pair<std::function<void()>, bool *>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qelt::parallel
