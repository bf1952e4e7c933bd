// block_store.cpp: the mappings the parallel writer's blocks are carved from.
#include "block_store.h"

#include <sys/mman.h>

#include <new>

namespace qelt::parallel {

namespace {

// The size of a huge page, to which segments are aligned so that all of a
// segment can be held in them.
constexpr size_t HUGE_PAGE = size_t{2} << 20;

void advise_huge(uint8_t *at, size_t bytes) {
#ifdef MADV_HUGEPAGE
    madvise(at, bytes, MADV_HUGEPAGE);  // a hint: refused, the pages stay small
#else
    (void)at, (void)bytes;
#endif
}

// `bytes` of fresh memory, starting on a huge page boundary.
uint8_t *map_segment(size_t bytes) {
    if (bytes > SIZE_MAX - HUGE_PAGE) throw std::bad_alloc();
    const size_t span = bytes + HUGE_PAGE;
    void *map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    uint8_t *start = static_cast<uint8_t *>(map);
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    uint8_t *aligned = start + ((HUGE_PAGE - at % HUGE_PAGE) % HUGE_PAGE);
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    const size_t tail = static_cast<size_t>(start + span - (aligned + bytes));
    if (tail > 0) munmap(aligned + bytes, tail);
    return aligned;
}

}  // namespace

void block_store::release::operator()(uint8_t *segment) const { munmap(segment, bytes); }

uint8_t *block_store::carve() {
    if (left_ == 0) {
        const size_t pieces = piece_ >= SEGMENT ? 1 : SEGMENT / piece_;
        const size_t bytes = pieces * piece_;
        segments_.reserve(segments_.size() + 1);
        uint8_t *segment = map_segment(bytes);
        segments_.emplace_back(segment, release{bytes});
        if (huge_) advise_huge(segment, bytes);
        next_ = segment;
        left_ = pieces;
    }
    uint8_t *piece = next_;
    next_ += piece_;
    --left_;
    return piece;
}

void block_store::prefer_huge_pages() {
    if (huge_) return;
    huge_ = true;
    // What is left of the current segment, from the next huge page on: a
    // huge page some of which is in use already stays in small pages.
    if (left_ > 0) advise_huge(next_, left_ * piece_);
}

}  // namespace qelt::parallel
