// block_store.h: pieces of storage of one size for the parallel writer's
// blocks, carved from a few large mappings that live as long as the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qelt::parallel {

// Each piece starts on a page of its own: the copies into and out of it (the
// system's read, the engine's) run at full speed only on aligned addresses,
// and on some processors at a fraction of it on the 16-byte alignment of an
// ordinary allocation. The pieces come from mappings of several megabytes,
// because giving memory back to the system costs about as much for each
// mapping as for each page in a process with many threads; pages no piece
// has been written to are never touched. A piece is never handed out twice,
// so each starts as the system gives it: all zero.
class block_store {
  public:
    static constexpr size_t PAGE = 4096;
    static constexpr size_t SEGMENT = size_t{8} << 20;

    explicit block_store(size_t piece_size) : piece_(round_up(piece_size)) {}

    size_t piece_size() const { return piece_; }

    // A new piece; throws std::bad_alloc when memory is short.
    uint8_t *carve();

    // From now on the store's memory comes in huge pages where the system
    // grants them: one fault for each 2 MiB instead of one for each page,
    // worth it when the store is going to be filled.
    void prefer_huge_pages();

  private:
    static size_t round_up(size_t size) { return (size + PAGE - 1) / PAGE * PAGE; }

    struct release {
        size_t bytes;
        void operator()(uint8_t *segment) const;
    };
    const size_t piece_;
    bool huge_ = false;
    std::vector<std::unique_ptr<uint8_t[], release>> segments_;
    uint8_t *next_ = nullptr;
    size_t left_ = 0;
};

}  // namespace qelt::parallel
