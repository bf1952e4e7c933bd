// sync_points.h: the content-defined points of --rsyncable output: a
// rolling sum over the last SYNC_WINDOW input bytes marks a point wherever
// its low bits are all zero, so that the points move with the content and
// an edit disturbs only the output between the points around it.  Each
// byte adds a fixed pseudo-random 32-bit weight rather than its value, so
// that the low bits of the sum vary as much on plain text over a few
// letters as on any other data, and the points come at the same mean
// distance in both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelt_tool {

constexpr size_t SYNC_WINDOW = 4096;
// A point where the sum is a multiple of this (and, so that runs of equal
// bytes do not end a piece at every byte, no nearer than SYNC_WINDOW to the
// point before).
constexpr uint32_t SYNC_MODULUS = 8192;

struct sync_finder {
    uint8_t window[SYNC_WINDOW] = {};
    uint64_t seen = 0;
    uint64_t since_point = 0;
    uint32_t sum = 0;

    // The length of the first piece of `data` that ends at a point, or
    // `length` when no point falls inside it.
    size_t next_point(const uint8_t *data, size_t length);
};

}  // namespace qelt_tool
