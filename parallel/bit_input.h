// bit_input.h: reading DEFLATE's bit stream (first bit lowest) from any bit
// position of a buffer held whole in memory, for the parallel reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/unaligned.h"

namespace qelt::parallel {

// A 64-bit buffer topped up to at least 56 bits.  Past the end of the data
// it reads zero bits and counts them, so that a reader that ran over the end
// finds out by comparing `position()` with `size_bits()` before it trusts
// what it decoded.
struct bit_input {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t next = 0;  // next byte to load (may pass `size` by the zero bytes fed)
    uint64_t buffer = 0;
    unsigned count = 0;

    void reset(const uint8_t *bytes, size_t length, uint64_t bit_position) {
        data = bytes;
        size = length;
        next = static_cast<size_t>(bit_position >> 3);
        buffer = 0;
        count = 0;
        refill();
        drop(static_cast<unsigned>(bit_position & 7));
    }

    uint64_t position() const { return uint64_t{next} * 8 - count; }
    uint64_t size_bits() const { return uint64_t{size} * 8; }
    bool overrun() const { return position() > size_bits(); }

    // Afterwards at least 56 bits are buffered.
    void refill() {
        if (next + 8 <= size) {
            buffer |= engine::load64(data + next) << count;
            next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            uint64_t byte = next < size ? data[next] : 0;
            buffer |= byte << count;
            ++next;
            count += 8;
        }
    }

    uint32_t peek(unsigned bits) const {
        return static_cast<uint32_t>(buffer & ((uint64_t{1} << bits) - 1));
    }
    void drop(unsigned bits) {
        buffer >>= bits;
        count -= bits;
    }
    // Up to 32 bits, refilling first.
    uint32_t take(unsigned bits) {
        if (count < bits) refill();
        uint32_t v = peek(bits);
        drop(bits);
        return v;
    }
    // Moves to the next byte boundary and empties the buffer, so that the
    // next bytes can be read straight from `data` at `next`.
    void align_to_byte() {
        uint64_t p = (position() + 7) & ~uint64_t{7};
        next = static_cast<size_t>(p >> 3);
        buffer = 0;
        count = 0;
    }
};

}  // namespace qelt::parallel
