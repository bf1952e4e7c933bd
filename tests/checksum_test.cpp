// checksum_test.cpp: Adler-32 and CRC-32: known values, the constant table,
// and every fast path held against the portable code.
#include "frame/checksum.h"
#include "frame/cpu_features.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qelt.h"
#include "test_support.h"

namespace {

using namespace qelt::engine;
using qelt_test::bytes;
using qelt_test::random_bytes;

// One checksum path beside the portable routine it must agree with.
struct path_case {
    check_path path;
    check_function reference;
    uint32_t initial;
};

std::vector<path_case> all_paths() {
    std::vector<path_case> cases;
    for (const check_path &p : adler32_paths()) cases.push_back({p, adler32_portable, 1});
    cases.push_back({{"adler32_exported", adler32, 0}, adler32_portable, 1});
    for (const check_path &p : crc32_paths()) cases.push_back({p, crc32_portable, 0});
    cases.push_back({{"crc32_exported", crc32, 0}, crc32_portable, 0});
    return cases;
}

void PrintTo(const path_case &c, std::ostream *os) { *os << c.path.name; }

bool is_adler(const path_case &c) { return c.reference == adler32_portable; }

uint32_t whole(check_function f, uint32_t running, const bytes &data, size_t offset = 0,
               size_t length = SIZE_MAX) {
    if (length == SIZE_MAX) length = data.size() - offset;
    return f(running, data.data() + offset, static_cast<uint32_t>(length));
}

// Running values that a caller may hand in.  For Adler-32 they include halves
// at and above 65521, which the first block must reduce.
std::vector<uint32_t> running_values(const path_case &c) {
    std::vector<uint32_t> values = {c.initial, 0, 0xffffffff, 0x12345678, 0xcbf43926};
    if (is_adler(c))
        for (uint32_t high : {0u, 1u, 65520u, 65521u, 65535u})
            for (uint32_t low : {0u, 1u, 65520u, 65521u, 65535u})
                values.push_back(high << 16 | low);
    return values;
}

// The extension groups of `needs` that this CPU lacks, for a skip's reason.
std::string lacking(uint32_t needs) {
    static const std::pair<uint32_t, const char *> groups[] = {
        {CPU_PCLMUL, "SSE4.1 with PCLMULQDQ"},
        {CPU_AVX2, "AVX2"},
        {CPU_VPCLMUL256, "AVX2 with VPCLMULQDQ"},
        {CPU_AVX512, "AVX-512 F, BW and VL"},
        {CPU_VPCLMUL512, "AVX-512 with VPCLMULQDQ"},
    };
    std::string text;
    for (const auto &[bit, name] : groups)
        if (needs & bit & ~cpu_feature_mask()) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

class ChecksumPath : public ::testing::TestWithParam<path_case> {
  protected:
    void SetUp() override {
        if (!path_usable(GetParam().path))
            GTEST_SKIP() << "this CPU lacks " << lacking(GetParam().path.needs);
    }
    uint32_t run(uint32_t running, const uint8_t *p, size_t n) const {
        return GetParam().path.run(running, p, static_cast<uint32_t>(n));
    }
    uint32_t reference(uint32_t running, const uint8_t *p, size_t n) const {
        return GetParam().reference(running, p, static_cast<uint32_t>(n));
    }
};

TEST_P(ChecksumPath, GivesTheKnownValues) {
    const bool adler = is_adler(GetParam());
    const std::string text = adler ? "Wikipedia" : "123456789";
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    EXPECT_EQ(run(GetParam().initial, p, text.size()), adler ? 0x11e60398u : 0xcbf43926u);
}

TEST_P(ChecksumPath, NullBytesGiveTheInitialValue) {
    for (uint32_t running : running_values(GetParam()))
        for (uint32_t length : {0u, 1u, 16u, 5552u, 0xffffffffu})
            EXPECT_EQ(run(running, nullptr, length), GetParam().initial)
                << running << " " << length;
}

TEST_P(ChecksumPath, ZeroLengthKeepsTheRunningValueUnreduced) {
    const uint8_t byte = 0xff;
    for (uint32_t running : running_values(GetParam()))
        EXPECT_EQ(run(running, &byte, 0), running) << std::hex << running;
}

// Every length up to a few thousand, every start alignment on a 64-byte
// line, from a mix of running values: the vector loops, their lead-ins and
// their tails all meet the portable result.
TEST_P(ChecksumPath, MatchesPortableForEveryLengthAndAlignment) {
    const bytes data = random_bytes(4200 + 64, 11);
    const std::vector<uint32_t> values = running_values(GetParam());
    for (size_t length = 0; length <= 4200; ++length) {
        const size_t offset = (length * 7) % 64;
        const uint32_t running = values[length % values.size()];
        ASSERT_EQ(run(running, data.data() + offset, length),
                  reference(running, data.data() + offset, length))
            << "length " << length << " offset " << offset;
    }
    for (size_t offset = 0; offset < 64; ++offset)
        for (size_t length = 0; length <= 600; ++length) {
            const uint32_t running = values[(offset + length) % values.size()];
            ASSERT_EQ(run(running, data.data() + offset, length),
                      reference(running, data.data() + offset, length))
                << "length " << length << " offset " << offset;
        }
}

// Bytes of 255 make the sums as large as they get; with unreduced running
// halves this is where a vector loop's lanes or a late reduction would
// overflow first.  The lengths straddle the 5552-byte blocks and the vector
// loops' own pieces.
TEST_P(ChecksumPath, MatchesPortableOnMaximalBytesFromEveryRunningValue) {
    const bytes ones(200000, 0xff);
    const bytes data = random_bytes(200000, 5);
    for (uint32_t running : running_values(GetParam()))
        for (size_t length : {1, 15, 16, 17, 63, 64, 65, 5551, 5552, 5553, 11104, 11105, 32767,
                              32768, 32769, 65536, 100003, 200000}) {
            ASSERT_EQ(run(running, ones.data(), length), reference(running, ones.data(), length))
                << std::hex << running << std::dec << " length " << length;
            ASSERT_EQ(run(running, data.data(), length), reference(running, data.data(), length))
                << std::hex << running << std::dec << " length " << length;
        }
}

// Fed in pieces of any one size, or of sizes that change from piece to piece
// (empty ones included), the running value ends where one call on the whole
// ends.
TEST_P(ChecksumPath, PiecesOfEverySizeGiveTheWholeValue) {
    const bytes data = random_bytes(12000, 3);
    const uint32_t expected = whole(GetParam().reference, GetParam().initial, data);
    for (size_t piece = 1; piece <= 600; ++piece) {
        uint32_t value = GetParam().initial;
        for (size_t at = 0; at < data.size(); at += piece)
            value = run(value, data.data() + at, std::min(piece, data.size() - at));
        ASSERT_EQ(value, expected) << "pieces of " << piece;
    }
    for (size_t piece : {1000, 4096, 5552, 5553, 8191}) {
        uint32_t value = GetParam().initial;
        for (size_t at = 0; at < data.size(); at += piece)
            value = run(value, data.data() + at, std::min(piece, data.size() - at));
        ASSERT_EQ(value, expected) << "pieces of " << piece;
    }
    uint32_t value = GetParam().initial;
    for (size_t at = 0, k = 0; at < data.size(); ++k) {
        const size_t piece = std::min((k * 37) % 701, data.size() - at);
        value = run(value, data.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(value, expected) << "pieces of changing size";
}

// The cases named for these checksums: blocks of 15 to 5553 bytes against one
// byte per call, 65536 bytes of 255 whole and split, and CRC-32 in pieces of
// 1, 7, 8 and 9 bytes.
TEST_P(ChecksumPath, NamedSplitsGiveTheWholeValue) {
    const bytes data = random_bytes(5553, 9);
    for (size_t length : {15, 16, 17, 5552, 5553}) {
        uint32_t bytewise = GetParam().initial;
        for (size_t i = 0; i < length; ++i) bytewise = run(bytewise, data.data() + i, 1);
        EXPECT_EQ(whole(GetParam().path.run, GetParam().initial, data, 0, length), bytewise)
            << length;
    }
    const bytes ones(65536, 0xff);
    const uint32_t at_once = whole(GetParam().path.run, GetParam().initial, ones);
    EXPECT_EQ(at_once, whole(GetParam().reference, GetParam().initial, ones));
    for (size_t split : {1, 255, 5552, 32768, 65535}) {
        const uint32_t first = whole(GetParam().path.run, GetParam().initial, ones, 0, split);
        EXPECT_EQ(whole(GetParam().path.run, first, ones, split), at_once) << split;
    }
    const bytes mixed = random_bytes(1000, 13);
    const uint32_t expected = whole(GetParam().path.run, GetParam().initial, mixed);
    for (size_t piece : {1, 7, 8, 9}) {
        uint32_t value = GetParam().initial;
        for (size_t at = 0; at < mixed.size(); at += piece)
            value = run(value, mixed.data() + at, std::min(piece, mixed.size() - at));
        EXPECT_EQ(value, expected) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ChecksumPath, ::testing::ValuesIn(all_paths()),
                         [](const ::testing::TestParamInfo<path_case> &info) {
                             return std::string(info.param.path.name);
                         });

TEST(CrcTable, HoldsTheStandardEntries) {
    const uint32_t *table = get_crc_table();
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    EXPECT_EQ(table[128], 0xedb88320u);  // the polynomial itself, bit-reversed
    EXPECT_EQ(table[255], 0x2d02ef8du);
}

// gzip writes the CRC-32 of what it compressed into the member's trailer
// (least significant byte first); the exported crc32 must agree with it.
TEST(Crc32, AgreesWithTheGzipTrailerOfAnIndependentTool) {
    qelt_test::require_peer("gzip");
    for (size_t length : {0, 1, 100, 4099, 300001}) {
        const bytes data = random_bytes(length, static_cast<uint32_t>(length) + 1);
        const auto result = qelt_test::run_program({"gzip", "-c", "-1", "-n"}, data);
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_GE(result.out.size(), 18u);
        const uint8_t *trailer = result.out.data() + result.out.size() - 8;
        const uint32_t stored = trailer[0] | trailer[1] << 8 | trailer[2] << 16 |
                                static_cast<uint32_t>(trailer[3]) << 24;
        EXPECT_EQ(crc32(0, data.data(), static_cast<uint32_t>(length)), stored) << length;
    }
}

// The exported functions run the fastest usable path of each list; the lists
// start with the portable code, which needs nothing.
TEST(Dispatch, ExportsRunTheFastestUsablePath) {
    for (auto paths : {adler32_paths(), crc32_paths()}) {
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths[0].needs, 0u);
        const check_path &chosen = chosen_path(paths);
        EXPECT_TRUE(path_usable(chosen));
        for (const check_path *p = &chosen + 1; p != paths.data() + paths.size(); ++p)
            EXPECT_FALSE(path_usable(*p)) << p->name;
    }
}

}  // namespace
