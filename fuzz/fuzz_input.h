// fuzz_input.h: reading a fuzz target's settings from the front of its input,
// the check that turns a broken promise into a crash the fuzzer keeps, and one
// engine call over exact-size pieces with its counters checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qelt.h"
#include "robust_support.h"

namespace qelt_fuzz {

// Settings come first, the payload is whatever follows; a short input reads
// as zeros, so every input, even the empty one, is a valid plan.
class fuzz_input {
  public:
    fuzz_input(const uint8_t *data, size_t size) : next_(data), left_(size) {}

    uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *next_++;
    }

    // Up to `count` bytes from the front; `taken` receives how many there were.
    const uint8_t *take(size_t count, size_t &taken) {
        taken = count < left_ ? count : left_;
        const uint8_t *start = next_;
        next_ += taken;
        left_ -= taken;
        return start;
    }

    const uint8_t *rest() const { return next_; }
    size_t left() const { return left_; }

  private:
    const uint8_t *next_;
    size_t left_;
};

// A piece size from one settings byte: 0 means "all there is", 1 to 127 are
// themselves, 128 to 255 step by 512 bytes up to some 64 KB.
inline size_t piece_size(uint8_t code, size_t all) {
    if (code == 0) return all;
    if (code < 128) return code;
    return static_cast<size_t>(code - 127) * 512;
}

// QELT_FUZZ_VERBOSE set: the targets say how each input ended (for checking
// that seeds reach the paths they were made for).
inline bool verbose() {
    static const bool on = std::getenv("QELT_FUZZ_VERBOSE") != nullptr;
    return on;
}

[[noreturn]] inline void broken(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
    std::abort();
}

}  // namespace qelt_fuzz

#define FUZZ_REQUIRE(condition) \
    ((condition) ? (void)0 : qelt_fuzz::broken(#condition, __FILE__, __LINE__))

namespace qelt_fuzz {

struct call_result {
    int result;
    size_t consumed;
    size_t produced;
};

// One engine call (`call(stream)`) over exact-size heap copies of the input
// piece and a fresh output piece, so that the sanitizers see any access
// outside them, or to them after the call; the pointers and totals must
// account for exactly what was taken and delivered, and a buffer error means
// no progress. The delivered bytes are appended to `output`.
template <class Call>
call_result offer(codec_stream &s, const uint8_t *input, size_t input_piece, size_t output_piece,
                  std::vector<uint8_t> &output, Call call) {
    qelt_robust::exact_buffer in(input_piece, input);
    qelt_robust::exact_buffer out(output_piece);
    s.input_next = in.data();
    s.input_available = static_cast<uint32_t>(input_piece);
    s.output_next = out.data();
    s.output_available = static_cast<uint32_t>(output_piece);
    const uint32_t input_total = s.input_total;
    const uint32_t output_total = s.output_total;
    int r = call(s);
    FUZZ_REQUIRE(r >= RESULT_VERSION_ERROR && r <= RESULT_NEED_DICTIONARY);
    FUZZ_REQUIRE(s.input_available <= input_piece && s.output_available <= output_piece);
    size_t consumed = input_piece - s.input_available;
    size_t produced = output_piece - s.output_available;
    FUZZ_REQUIRE(s.input_next == in.data() + consumed);
    FUZZ_REQUIRE(s.output_next == out.data() + produced);
    FUZZ_REQUIRE(s.input_total - input_total == consumed);
    FUZZ_REQUIRE(s.output_total - output_total == produced);
    if (r == RESULT_BUFFER_ERROR) FUZZ_REQUIRE(consumed == 0 && produced == 0);
    output.insert(output.end(), out.data(), out.data() + produced);
    return {r, consumed, produced};
}

}  // namespace qelt_fuzz
