// chunk_scheduler.cpp: the worker threads of the parallel reader.
#include "parallel/chunk_scheduler.h"

namespace qelt::parallel {

chunk_scheduler::chunk_scheduler(unsigned threads) {
    try {
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        stop();  // the threads that did start are joined before the failure goes on
        throw;
    }
}

chunk_scheduler::~chunk_scheduler() { stop(); }

void chunk_scheduler::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    jobs_ready_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void chunk_scheduler::submit(std::function<void()> job, bool &done, bool urgent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done = false;
        if (urgent)
            queue_.emplace_front(std::move(job), &done);
        else
            queue_.emplace_back(std::move(job), &done);
    }
    jobs_ready_.notify_one();
}

void chunk_scheduler::wait(const bool &done) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done) return;
    // A job still queued is run here rather than waited for.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->second != &done) continue;
        std::function<void()> job = std::move(it->first);
        queue_.erase(it);
        lock.unlock();
        job();
        lock.lock();
        *const_cast<bool *>(&done) = true;
        return;
    }
    job_finished_.wait(lock, [&] { return done; });
}

bool chunk_scheduler::ready(const bool &done) {
    std::lock_guard<std::mutex> lock(mutex_);
    return done;
}

void chunk_scheduler::work() {
    for (;;) {
        std::pair<std::function<void()>, bool *> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobs_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Queued jobs still run when stopping: their owners wait for them.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job.first();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            *job.second = true;
        }
        job_finished_.notify_all();
    }
}

}  // namespace qelt::parallel
