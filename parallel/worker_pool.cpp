// worker_pool.cpp: starting and joining the threads of a parallel run on
// stacks reserved for them up front.
#include "worker_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

namespace qelt::parallel {

namespace {

[[noreturn]] void refused(int error) { throw std::system_error(error, std::generic_category()); }

// The stack a thread gets by default (the system's stack limit), so that a
// caller's sink or source runs with the room it would have on a thread of
// its own making.
size_t default_stack_size() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    const size_t floor = size_t{1} << 20;
    return size < floor ? floor : size;
}

}  // namespace

worker_pool::worker_pool(size_t capacity) : workers_(capacity) {}

worker_pool::~worker_pool() {
    join();
    if (stacks_) munmap(stacks_, stack_span_ * workers_.size());
}

// Where the address space has no room for all the stacks at once (a 32-bit
// process with many threads), each thread gets its stack from the system.
void worker_pool::reserve_stacks() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t stack = (default_stack_size() + page - 1) / page * page;
    const size_t span = stack + page;
    if (span > SIZE_MAX / workers_.size()) return;
    void *map = mmap(nullptr, span * workers_.size(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return;
    uint8_t *stacks = static_cast<uint8_t *>(map);
    // A guard page below each stack, so that a thread that overruns its stack
    // faults instead of writing over the one below.
    for (size_t i = 0; i < workers_.size(); ++i) {
        if (mprotect(stacks + i * span, page, PROT_NONE) != 0) {
            munmap(map, span * workers_.size());
            return;
        }
    }
    stacks_ = stacks;
    stack_span_ = span;
}

void *worker_pool::run(void *entry) {
    try {
        static_cast<worker *>(entry)->work();
    } catch (...) {
        std::terminate();  // as a thread of the standard library would
    }
    return nullptr;
}

void worker_pool::start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (started_ == workers_.size()) refused(EAGAIN);
    if (started_ == 0) reserve_stacks();
    worker &entry = workers_[started_];
    entry.work = std::move(work);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        if (stacks_) {
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            rc = pthread_attr_setstack(&attr, stacks_ + started_ * stack_span_ + page,
                                       stack_span_ - page);
        }
        if (rc == 0) rc = pthread_create(&entry.thread, &attr, run, &entry);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        entry.work = nullptr;
        refused(rc);
    }
    ++started_;
}

size_t worker_pool::size() {
    std::lock_guard lock(mutex_);
    return started_;
}

void worker_pool::join() {
    for (size_t i = 0;; ++i) {
        {
            std::lock_guard lock(mutex_);
            if (i == started_) return;
            if (workers_[i].joined) continue;
            workers_[i].joined = true;  // this call joins it
        }
        pthread_join(workers_[i].thread, nullptr);
    }
}

}  // namespace qelt::parallel
