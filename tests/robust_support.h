// robust_support.h: allocation hooks that count, refuse and poison what they hand
// out, and exact-size copies of buffers, shared by the robustness tests and the
// fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "qelt.h"

#if defined(__SANITIZE_ADDRESS__)
#define QELT_ROBUST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELT_ROBUST_ASAN 1
#endif
#endif
#ifdef QELT_ROBUST_ASAN
#include <sanitizer/asan_interface.h>
#define QELT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QELT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QELT_POISON(p, n) ((void)(p), (void)(n))
#define QELT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qelt_robust {

// Stream hooks that number every allocation, refuse the ones asked for, fill
// each block with a byte value, non-zero unless asked otherwise (only the
// library's own default hook promises zeroed memory, so an engine must not
// rely on it under caller hooks),
// guard each block's end, keep count of what is still held, and note every
// release of a block they did not hand out (or that came back already).
struct alloc_budget {
    static constexpr long never = -1;
    long fail_at = never;       // number of the allocation to refuse (0 is the first)
    bool fail_onwards = false;  // refuse every allocation from fail_at on, not just one
    long count = 0;             // allocations asked for so far
    long refused = 0;           // allocations refused so far
    long live = 0;              // blocks handed out and not yet released
    long bad_releases = 0;      // releases of blocks not held: foreign or freed twice
    size_t live_bytes = 0;
    size_t peak_bytes = 0;
    size_t requested_bytes = 0;  // all bytes handed out so far
    unsigned char fill = 0xA5;   // what every block handed out holds at first
    std::unordered_set<void *> held;

    // Header in front of each block: the size, kept 16-byte aligned; a guard
    // behind it, checked when the block comes back, shows a write past the
    // end even in builds without AddressSanitizer (which, where present, is
    // told that the guard is out of bounds, so that it reports any access).
    static constexpr size_t header = 16;
    static constexpr size_t guard = 32;
    static constexpr unsigned char guard_byte = 0x5A;

    static void *alloc(void *context, uint32_t items, uint32_t size) {
        auto *self = static_cast<alloc_budget *>(context);
        long number = self->count++;
        if (self->fail_at != never &&
            (number == self->fail_at || (self->fail_onwards && number > self->fail_at))) {
            ++self->refused;
            return nullptr;
        }
        size_t bytes = static_cast<size_t>(items) * size;
        auto *block = static_cast<unsigned char *>(std::malloc(header + bytes + guard));
        if (block == nullptr) return nullptr;
        std::memcpy(block, &bytes, sizeof bytes);
        std::memset(block + header, self->fill, bytes);
        std::memset(block + header + bytes, guard_byte, guard);
        QELT_POISON(block + header + bytes, guard);
        ++self->live;
        self->live_bytes += bytes;
        self->requested_bytes += bytes;
        if (self->live_bytes > self->peak_bytes) self->peak_bytes = self->live_bytes;
        self->held.insert(block + header);
        return block + header;
    }

    static void release(void *context, void *block) {
        auto *self = static_cast<alloc_budget *>(context);
        if (block == nullptr) return;
        if (self->held.erase(block) == 0) {
            ++self->bad_releases;  // not ours to free
            return;
        }
        auto *start = static_cast<unsigned char *>(block) - header;
        size_t bytes;
        std::memcpy(&bytes, start, sizeof bytes);
        QELT_UNPOISON(start + header + bytes, guard);
        for (size_t i = 0; i < guard; ++i)
            if (start[header + bytes + i] != guard_byte) {
                std::fprintf(stderr, "written past the end of a block of %zu bytes, at +%zu\n",
                             bytes, i);
                std::abort();
            }
        --self->live;
        self->live_bytes -= bytes;
        std::free(start);
    }

    void install(codec_stream &stream) {
        stream.alloc_hook = alloc;
        stream.free_hook = release;
        stream.hook_context = this;
    }

    // Lets every later allocation through.
    void relent() {
        fail_at = never;
        fail_onwards = false;
    }
};

// A heap copy of exactly `size` bytes (no slack), so that AddressSanitizer sees
// any read or write beyond the bytes a call was offered, and any use of them
// after the call has returned and the copy is gone.
class exact_buffer {
  public:
    explicit exact_buffer(size_t size, const uint8_t *source = nullptr)
        : data_(static_cast<uint8_t *>(std::malloc(size))), size_(size) {
        // glibc and the sanitizers' allocators give a unique block even for 0 bytes.
        if (data_ == nullptr) std::abort();
        if (source != nullptr && size != 0) std::memcpy(data_, source, size);
    }
    ~exact_buffer() { std::free(data_); }
    exact_buffer(const exact_buffer &) = delete;
    exact_buffer &operator=(const exact_buffer &) = delete;
    uint8_t *data() { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t *data_;
    size_t size_;
};

}  // namespace qelt_robust
