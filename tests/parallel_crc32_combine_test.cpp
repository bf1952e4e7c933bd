// parallel_crc32_combine_test.cpp: CRC-32 values of pieces joined into the
// CRC-32 of the whole, checked against the checksum of the whole itself.
#include <gtest/gtest.h>

#include "parallel/crc32_combine.h"
#include "test_support.h"

using namespace qelt_test;
using qelt::parallel::combine_crc32;

namespace {

uint32_t crc_of(const uint8_t *data, size_t length) {
    return crc32(crc32(0, nullptr, 0), data, static_cast<uint32_t>(length));
}

// Every split of a sample, from an empty first piece to an empty second,
// including splits inside and at the ends of the checksum's 8-byte passes.
TEST(crc32_combine, JoinsPiecesIntoTheChecksumOfTheWhole) {
    const bytes data = random_bytes(70000, 3);
    const uint32_t whole = crc_of(data.data(), data.size());
    const size_t splits[] = {0, 1, 7, 8, 9, 255, 256, 4096, 32768, 65536, 69999, 70000};
    for (size_t split : splits) {
        SCOPED_TRACE(split);
        uint32_t first = crc_of(data.data(), split);
        uint32_t second = crc_of(data.data() + split, data.size() - split);
        EXPECT_EQ(combine_crc32(first, second, data.size() - split), whole);
    }
}

TEST(crc32_combine, JoinsManyBlocksInOrder) {
    const bytes data = text_like(1 << 20, 5);
    for (size_t block : {size_t{1000}, size_t{32768}, size_t{131072}}) {
        SCOPED_TRACE(block);
        uint32_t joined = crc32(0, nullptr, 0);
        for (size_t at = 0; at < data.size(); at += block) {
            size_t n = std::min(block, data.size() - at);
            joined = combine_crc32(joined, crc_of(data.data() + at, n), n);
        }
        EXPECT_EQ(joined, crc_of(data.data(), data.size()));
    }
}

// Lengths past 32 bits: a run of zeros of 2^32 + 5 bytes, checked through the
// library's own checksum run over the whole of it.
TEST(crc32_combine, SecondPieceLongerThanFourGibibytes) {
    const uint64_t length = (uint64_t{1} << 32) + 5;
    const bytes zeros(1 << 24, 0);
    uint32_t run = crc32(0, nullptr, 0);
    for (uint64_t left = length; left > 0;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, zeros.size()));
        run = crc32(run, zeros.data(), n);
        left -= n;
    }
    const bytes head = {'a', 'b', 'c'};
    uint32_t head_crc = crc_of(head.data(), head.size());
    uint32_t whole = head_crc;
    for (uint64_t left = length; left > 0;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, zeros.size()));
        whole = crc32(whole, zeros.data(), n);
        left -= n;
    }
    EXPECT_EQ(combine_crc32(head_crc, run, length), whole);
    // Nothing after: the first checksum unchanged, whatever it is.
    EXPECT_EQ(combine_crc32(head_crc, crc32(0, nullptr, 0), 0), head_crc);
    EXPECT_EQ(combine_crc32(0xffffffffu, 0, 0), 0xffffffffu);
}

}  // namespace
