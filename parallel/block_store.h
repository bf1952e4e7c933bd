// block_store.h: pieces of storage of one size for the parallel writer's
// blocks, carved from a few large allocations that live as long as the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace qelt::parallel {

// Each piece starts on a page of its own: the copies into and out of it (the
// system's read, the engine's) run at full speed only on aligned addresses,
// and on some processors at a fraction of it on the 16-byte alignment of an
// ordinary allocation. The pieces come from allocations of several megabytes,
// because giving memory back to the system costs about as much for each
// allocation as for each page in a process with many threads; pages no piece
// has been written to are never touched.
class block_store {
  public:
    static constexpr size_t PAGE = 4096;
    static constexpr size_t SEGMENT = size_t{8} << 20;

    explicit block_store(size_t piece_size) : piece_(round_up(piece_size)) {}

    size_t piece_size() const { return piece_; }

    // A new piece; throws std::bad_alloc when memory is short.
    uint8_t *carve() {
        if (left_ == 0) {
            const size_t pieces = piece_ >= SEGMENT ? 1 : SEGMENT / piece_;
            segments_.emplace_back(static_cast<uint8_t *>(
                ::operator new(pieces * piece_, std::align_val_t{PAGE})));
            next_ = segments_.back().get();
            left_ = pieces;
        }
        uint8_t *piece = next_;
        next_ += piece_;
        --left_;
        return piece;
    }

  private:
    static size_t round_up(size_t size) { return (size + PAGE - 1) / PAGE * PAGE; }

    struct release {
        void operator()(uint8_t *bytes) const { ::operator delete(bytes, std::align_val_t{PAGE}); }
    };
    const size_t piece_;
    std::vector<std::unique_ptr<uint8_t[], release>> segments_;
    uint8_t *next_ = nullptr;
    size_t left_ = 0;
};

}  // namespace qelt::parallel
