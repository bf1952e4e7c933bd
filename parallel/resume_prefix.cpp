// resume_prefix.cpp: the stored block of history and the empty blocks that
// bring a fresh raw inflate stream to a place inside another stream.
#include "parallel/resume_prefix.h"

namespace qelt::parallel {

namespace {

// Bits in DEFLATE's order, first bit lowest, into whole bytes.
struct bit_writer {
    std::vector<std::byte> &out;
    uint32_t held = 0;
    unsigned count = 0;

    void put(uint32_t value, unsigned bits) {
        held |= value << count;
        count += bits;
        while (count >= 8) {
            out.push_back(static_cast<std::byte>(held & 0xff));
            held >>= 8;
            count -= 8;
        }
    }
    void align() {
        if (count != 0) put(0, 8 - count);
    }
};

// An empty fixed block, not the last: 10 bits.
void empty_fixed_block(bit_writer &w) {
    w.put(0, 1);  // BFINAL
    w.put(1, 2);  // BTYPE 01
    w.put(0, 7);  // the end-of-block code, 7 zero bits
}

// An empty dynamic block, not the last: 105 bits, an odd count, which the
// 10-bit fixed blocks cannot make.  Its literal/length code gives literal 0
// and end-of-block one bit each; its one distance code is unused.
void empty_dynamic_block(bit_writer &w) {
    w.put(0, 1);   // BFINAL
    w.put(2, 2);   // BTYPE 10
    w.put(0, 5);   // HLIT: 257 codes
    w.put(0, 5);   // HDIST: 1 code
    w.put(14, 4);  // HCLEN: 18 code length codes
    // The code length code in its order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13
    // 2 14 1: lengths of 2 for 0, 1, 2 and 18, whose codes are then 00, 01,
    // 10 and 11 (sent first bit first, so reversed here).
    static constexpr uint8_t lengths[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (uint8_t l : lengths) w.put(l, 3);
    constexpr uint32_t code_0 = 0, code_1 = 2, code_18 = 3;
    w.put(code_1, 2);  // literal 0: length 1
    for (int i = 0; i < 3; ++i) {
        w.put(code_18, 2);  // 85 zeros: literals 1 to 255
        w.put(85 - 11, 7);
    }
    w.put(code_1, 2);  // end-of-block: length 1
    w.put(code_0, 2);  // the distance code: unused
    w.put(1, 1);       // end-of-block, code 1
}

}  // namespace

void append_resume_prefix(std::vector<std::byte> &out, const uint8_t *history, uint32_t count,
                          unsigned bit, resume_kind kind, uint8_t byte) {
    bit_writer w{out};
    if (count != 0) {
        w.put(0, 3);  // a stored block, not the last
        w.align();
        w.put(count & 0xffff, 16);
        w.put(~count & 0xffff, 16);
        out.insert(out.end(), reinterpret_cast<const std::byte *>(history),
                   reinterpret_cast<const std::byte *>(history) + count);
    }
    switch (kind) {
        case resume_kind::member_end:
            w.put(1, 1);  // BFINAL
            w.put(1, 2);  // BTYPE 01
            w.put(0, 7);
            w.align();
            return;
        case resume_kind::stored_length:
            w.put(0, 3);  // the stored block's header; LEN follows at the next byte
            w.align();
            return;
        case resume_kind::block:
            break;
    }
    if (bit == 0) return;
    // Empty blocks of 105 + 10 n or 10 n bits, as many bits modulo 8 as the
    // place lies into its byte; then the rest of that byte.
    unsigned fixed = bit / 2;
    if (bit % 2 != 0) {
        empty_dynamic_block(w);
        fixed = (bit - 1) / 2;
    }
    for (unsigned i = 0; i < fixed; ++i) empty_fixed_block(w);
    w.put(static_cast<uint32_t>(byte) >> bit, 8 - bit);
}

}  // namespace qelt::parallel
