// resumed_output.h: the count a decoder keeps when it goes on where the
// parallel reader stopped inside a member and decodes some bytes again: the
// first `skip` bytes it produces were delivered already, and of those the
// first `uncounted` are history before the member's resume point, no part
// of the member; `crc` and `length` are the CRC-32 and length of the
// member's bytes so far.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "qelt.h"

namespace qelt::parallel {

struct resumed_output {
    uint64_t skip = 0;
    uint64_t uncounted = 0;
    uint32_t crc = 0;
    uint64_t length = 0;

    // Counts the `produced` bytes at `bytes` into the member's CRC-32 and
    // length, history left out; returns how many of them were delivered
    // already: the caller delivers the rest.
    size_t take(const uint8_t *bytes, size_t produced) {
        size_t delivered = static_cast<size_t>(std::min<uint64_t>(skip, produced));
        skip -= delivered;
        size_t history = static_cast<size_t>(std::min<uint64_t>(uncounted, delivered));
        uncounted -= history;
        crc = crc32(crc, bytes + history, static_cast<uint32_t>(produced - history));
        length += produced - history;
        return delivered;
    }
};

}  // namespace qelt::parallel
