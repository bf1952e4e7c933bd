// deflate_test.cpp: unit tests of the compressor: exact bytes of headers,
// flush markers and small streams, byte-for-byte agreement with gzip on
// single-block inputs, parameter checks and level changes (memory use and
// its failures are in alloc_failure_test.cpp).
#include "compressor/deflate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "deflate_support.h"
#include "frame/qutil.h"
#include "robust_support.h"

using namespace qelt_test;

namespace {

bytes hex(std::initializer_list<int> v) {
    bytes b;
    for (int x : v) b.push_back(uint8_t(x));
    return b;
}

// Runs one deflate call over all of `input` with ample output space.
struct stream_fixture {
    codec_stream s{};
    bytes out = bytes(1 << 20);
    size_t produced = 0;

    int init(int level, int window_bits = 15, int memory_level = 8, int strategy = 0) {
        return deflateInit2(&s, level, METHOD_DEFLATE, window_bits, memory_level, strategy);
    }
    int run(const bytes &input, int flush, size_t space = SIZE_MAX) {
        s.input_next = input.data();
        s.input_available = uint32_t(input.size());
        s.output_next = out.data() + produced;
        s.output_available = uint32_t(std::min(space, out.size() - produced));
        uint32_t before = s.output_available;
        int rc = deflate(&s, flush);
        produced += before - s.output_available;
        return rc;
    }
    bytes output() const { return bytes(out.begin(), out.begin() + std::ptrdiff_t(produced)); }
    ~stream_fixture() {
        if (s.internal) deflateEnd(&s);
    }
};

TEST(DeflateBytes, EmptyInputAtLevelsSixAndZero) {
    for (auto [level, expected] :
         {std::pair{6, hex({0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01})},
          std::pair{0, hex({0x78, 0xda, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01})}}) {
        stream_fixture f;
        ASSERT_EQ(f.init(level), RESULT_OK);
        EXPECT_EQ(f.run({}, FLUSH_FINISH), RESULT_STREAM_END);
        EXPECT_EQ(f.output(), expected) << "level " << level;
    }
}

TEST(DeflateBytes, HeaderForEveryLevelWindowAndDictionary) {
    const std::map<int, std::pair<int, int>> second = {
        {0, {0xda, 0xf9}}, {1, {0x01, 0x3f}}, {2, {0x01, 0x3f}}, {3, {0x5e, 0x7d}},
        {4, {0x5e, 0x7d}}, {5, {0x9c, 0xbb}}, {6, {0x9c, 0xbb}}, {7, {0xda, 0xf9}},
        {8, {0xda, 0xf9}}, {9, {0xda, 0xf9}}};
    const bytes dictionary = text_like(100);
    for (int level = 0; level <= 9; ++level)
        for (bool dict : {false, true}) {
            stream_fixture f;
            ASSERT_EQ(f.init(level), RESULT_OK);
            if (dict) {
                ASSERT_EQ(
                    deflateSetDictionary(&f.s, dictionary.data(), uint32_t(dictionary.size())),
                    RESULT_OK);
            }
            ASSERT_EQ(f.run({}, FLUSH_FINISH), RESULT_STREAM_END);
            bytes out = f.output();
            EXPECT_EQ(out[0], 0x78);
            EXPECT_EQ(out[1], dict ? second.at(level).second : second.at(level).first)
                << "level " << level << " dictionary " << dict;
            if (dict) {
                uint32_t id = adler32(1, dictionary.data(), uint32_t(dictionary.size()));
                EXPECT_EQ(out[2] << 24 | out[3] << 16 | out[4] << 8 | out[5], int32_t(id));
            }
        }
    const int expected[][2] = {{0x08, 0x99}, {0x18, 0x95}, {0x28, 0x91}, {0x38, 0x8d},
                               {0x48, 0x89}, {0x58, 0x85}, {0x68, 0x81}, {0x78, 0x9c}};
    for (int bits = 8; bits <= 15; ++bits) {
        stream_fixture f;
        ASSERT_EQ(f.init(6, bits), RESULT_OK);
        ASSERT_EQ(f.run({}, FLUSH_FINISH), RESULT_STREAM_END);
        EXPECT_EQ(f.out[0], expected[bits - 8][0]) << bits;
        EXPECT_EQ(f.out[1], expected[bits - 8][1]) << bits;
    }
}

TEST(DeflateBytes, ShortDictionaryChangesOnlyTheChecksum) {
    stream_fixture f;
    ASSERT_EQ(f.init(1), RESULT_OK);
    const uint8_t two[2] = {'a', 'b'};
    ASSERT_EQ(deflateSetDictionary(&f.s, two, 2), RESULT_OK);
    EXPECT_EQ(f.s.checksum, adler32(1, two, 2));
    ASSERT_EQ(f.run({}, FLUSH_FINISH), RESULT_STREAM_END);
    EXPECT_EQ(f.output(), hex({0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(DeflateBytes, FlushMarkers) {
    // After "a" at level 6 in a raw stream: a fixed block holding 'a', then
    // the marker of each flush mode.
    struct marker_case {
        int flush;
        bytes expected;
    } cases[] = {
        {FLUSH_SYNC, hex({0x4a, 0x04, 0x00, 0x00, 0x00, 0xff, 0xff})},
        {FLUSH_FULL, hex({0x4a, 0x04, 0x00, 0x00, 0x00, 0xff, 0xff})},
        {FLUSH_PARTIAL, hex({0x4a, 0x04, 0x08})},
    };
    for (const auto &c : cases) {
        stream_fixture f;
        ASSERT_EQ(f.init(6, -15), RESULT_OK);
        ASSERT_EQ(f.run(hex({'a'}), c.flush), RESULT_OK);
        EXPECT_EQ(f.output(), c.expected) << "flush " << c.flush;
        // A second flush of the same kind without input makes no progress.
        EXPECT_EQ(f.run({}, c.flush), RESULT_BUFFER_ERROR);
        EXPECT_STREQ(f.s.message, "buffer error");
    }
}

TEST(DeflateBytes, StoredBlocksAtLevelZero) {
    // 100,000 bytes with the defaults: the stored routine's blocks are capped
    // so that a block and its framing fit the pending storage.
    bytes input = random_bytes(100000, 3);
    bytes raw = deflate_bytes(input, {0, -15, 8, 0});
    stream_walk w = walk_deflate(raw);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.data, input);
    EXPECT_EQ(w.block_sizes, (std::vector<size_t>{65529, 32775, 1696}));
    EXPECT_EQ(w.block_types, (std::vector<int>{0, 0, 0}));
    // A stored block of 300 bytes carries LEN and NLEN as 2C 01 D3 FE.
    bytes small = deflate_bytes(random_bytes(300), {0, -15, 8, 0});
    EXPECT_EQ(bytes(small.begin(), small.begin() + 5), hex({0x01, 0x2c, 0x01, 0xd3, 0xfe}));
}

TEST(DeflateEmitter, StoredEmptyAndAlignBytes) {
    stream_fixture f;
    ASSERT_EQ(f.init(6, -15), RESULT_OK);
    auto *s = static_cast<qelt::engine::compressor_state *>(f.s.internal);
    qelt::engine::_tr_stored_block(s, nullptr, 0, 0);
    EXPECT_EQ(bytes(s->pending_buffer, s->pending_buffer + s->pending_count),
              hex({0x00, 0x00, 0x00, 0xff, 0xff}));
    EXPECT_EQ(s->bit_count, 0);
    EXPECT_EQ(s->last_end_code_bits, 8);
    s->pending_count = 0;
    qelt::engine::_tr_init(s);
    qelt::engine::_tr_align(s);
    EXPECT_EQ(bytes(s->pending_buffer, s->pending_buffer + s->pending_count), hex({0x02}));
    EXPECT_EQ(s->bit_count, 2);
    EXPECT_EQ(s->compressed_bits, 10u);
    EXPECT_EQ(s->last_end_code_bits, 7);
    qelt::engine::_tr_align(s);  // again only one empty block
    EXPECT_EQ(s->compressed_bits, 20u);
    s->pending_count = 0;
    // An empty last block at a level above 0 is a fixed one: 03 00.
    qelt::engine::_tr_init(s);
    qelt::engine::_tr_flush_block(s, nullptr, 0, 1);
    EXPECT_EQ(bytes(s->pending_buffer, s->pending_buffer + s->pending_count), hex({0x03, 0x00}));
    EXPECT_EQ(s->bit_count, 0);
}

TEST(DeflateEmitter, TablesAtTheirEdges) {
    using qelt::engine::fixed;
    EXPECT_EQ(fixed.length_to_code[0], 0);
    EXPECT_EQ(fixed.length_to_code[254], 27);
    EXPECT_EQ(fixed.length_to_code[255], 28);
    EXPECT_EQ(qelt::engine::distance_code_of(1), 0u);
    EXPECT_EQ(qelt::engine::distance_code_of(256), 15u);
    EXPECT_EQ(qelt::engine::distance_code_of(257), 16u);
    EXPECT_EQ(qelt::engine::distance_code_of(32768), 29u);
    EXPECT_EQ(qelt::engine::reverse_bits(1, 5), 16u);
    EXPECT_EQ(qelt::engine::reverse_bits(6, 3), 3u);
    EXPECT_EQ(fixed.fixed_literal_tree[256].frequency_or_code, 0);
    EXPECT_EQ(fixed.fixed_literal_tree[256].parent_or_length, 7);
}

// The tree builder's heap has a portable way of moving down a level and,
// on some machines, a faster one: both must give every block the same codes.
// Short messages, where many symbols share a frequency and the heap alone
// decides which of them gets the longer code, test that most; a message of
// few values in nearly equal numbers makes whole levels of such ties.
TEST(DeflateEmitter, HeapStepsAgreeWithThePortableOnes) {
    bytes few_values;
    for (uint32_t i = 0; i < 3000; ++i) few_values.push_back(uint8_t('a' + (i * 7 + i / 13) % 23));
    bytes binary = corpus_sample("binary.tar", 200000);
    std::vector<bytes> inputs = {few_values, text_like(5000, 4), random_bytes(700, 9)};
    for (size_t size : {100, 1000, 4096, 20000})
        inputs.emplace_back(binary.begin() + std::ptrdiff_t(size * 7),
                            binary.begin() + std::ptrdiff_t(size * 8));
    for (const bytes &input : inputs)
        for (int level : {1, 6, 9}) {
            qelt::engine::use_portable_heap_lift(true);
            bytes portable = deflate_bytes(input, {level, -15, 8, 0});
            qelt::engine::use_portable_heap_lift(false);
            EXPECT_EQ(deflate_bytes(input, {level, -15, 8, 0}), portable)
                << input.size() << " bytes at level " << level;
        }
}

// gzip -1 ... -9 run the same level table and block decisions; for input
// whose compressed form is one block, its DEFLATE data must equal ours.
TEST(DeflateExactness, SingleBlockInputsMatchGzip) {
    require_peer("gzip");
    struct input_case {
        std::string name;
        bytes data;
    };
    bytes runs;
    for (int i = 0; i < 40; ++i)
        runs.insert(runs.end(), size_t(1 + i * 7 % 300), uint8_t('a' + i % 5));
    bytes far;  // 3- and 4-byte repetitions beyond 4096 bytes
    {
        bytes noise = random_bytes(9000, 11);
        far = noise;
        far.insert(far.end(), noise.begin() + 10, noise.begin() + 13);
        far.insert(far.end(), noise.begin() + 200, noise.begin() + 204);
        bytes tail = random_bytes(300, 12);
        far.insert(far.end(), tail.begin(), tail.end());
    }
    // Inputs that repeat no three bytes anywhere (a de Bruijn sequence over
    // a few byte values), so all are literals of near-equal frequencies:
    // their code lengths leave stretches of unused byte values of chosen
    // lengths (2, 3, 10, 11, 138, 139 zeros: the limits of the run symbols
    // 17 and 18), or stretches of equal lengths (14 consecutive values).
    auto no_repeats = [](const std::vector<uint8_t> &values) {
        const int k = int(values.size());
        std::vector<int> a(4, 0), digits;
        std::function<void(int, int)> build = [&](int t, int p) {
            if (t > 3) {
                if (3 % p == 0)
                    for (int j = 1; j <= p; ++j) digits.push_back(a[size_t(j)]);
                return;
            }
            a[size_t(t)] = a[size_t(t - p)];
            build(t + 1, p);
            for (int j = a[size_t(t - p)] + 1; j < k; ++j) {
                a[size_t(t)] = j;
                build(t + 1, t);
            }
        };
        build(1, 1);
        digits.push_back(digits[0]);
        digits.push_back(digits[1]);
        bytes out;
        for (int d : digits) out.push_back(values[size_t(d)]);
        return out;
    };
    std::vector<uint8_t> fourteen;
    for (uint8_t v = 'a'; v < 'a' + 14; ++v) fourteen.push_back(v);
    std::vector<input_case> unique_cases = {
        {"stretches of 2 to 138 unused values", no_repeats({0, 3, 7, 18, 30, 169, 255})},
        {"a stretch of 139 unused values", no_repeats({1, 141, 150, 161, 165, 168, 255})},
        {"14 values of one frequency", no_repeats(fourteen)},
    };
    std::vector<input_case> cases = {
        {"one byte", hex({'x'})},
        {"short text", bytes{'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e'}},
        {"text 8K", text_like(8000, 2)},
        {"text 30K", text_like(30000, 3)},
        {"man page 20K", corpus_sample("man.txt", 20000)},
        {"html 16K", corpus_sample("book.html", 16000)},
        {"xml 12K", corpus_sample("mime.xml", 12000)},
        {"source 24K", corpus_sample("source.tar", 24000)},
        {"binary 6K", corpus_sample("binary.tar", 6000)},
        {"random 2K", random_bytes(2000, 5)},
        {"runs", runs},
        {"zeros 40K", run_of(40000, 0)},
        {"far repeats", far},
    };
    // gzip's search near the end of its input does not stop at the last
    // valid byte, so its choice among equally long final matches can differ;
    // every input ends in 260 bytes that repeat nothing, where no match can be.
    bytes tail;
    for (int i = 0; i < 256; ++i) tail.push_back(uint8_t(i * 97 + 13));
    for (int i = 0; i < 4; ++i) tail.push_back(uint8_t(0xfc + i));
    int compared = 0;
    for (auto &c : cases) c.data.insert(c.data.end(), tail.begin(), tail.end());
    cases.insert(cases.end(), unique_cases.begin(), unique_cases.end());
    for (auto &c : cases) {
        for (int level = 1; level <= 9; ++level) {
            const std::string option = {'-', char('0' + level)};
            run_result gz = run_program({"gzip", option, "-n", "-c"}, c.data);
            ASSERT_EQ(gz.status, 0);
            bytes theirs = gzip_body(gz.out);
            bytes ours = deflate_bytes(c.data, {level, -15, 8, 0});
            stream_walk w = walk_deflate(theirs);
            if (w.block_sizes.size() != 1) continue;  // several blocks: no claim
            EXPECT_EQ(ours, theirs) << c.name << " at level " << level;
            ++compared;
        }
    }
    EXPECT_GE(compared, 100);
}

TEST(DeflateParameters, InitChecks) {
    struct init_case {
        int level, method, window_bits, memory_level, strategy, expected;
    } cases[] = {
        {6, 8, 15, 8, 0, RESULT_OK},
        {-1, 8, 15, 8, 0, RESULT_OK},
        {6, 8, 8, 8, 0, RESULT_OK},
        {6, 8, -8, 8, 0, RESULT_OK},
        {6, 8, 7, 8, 0, RESULT_STREAM_ERROR},
        {6, 8, 16, 8, 0, RESULT_STREAM_ERROR},
        {6, 8, -7, 8, 0, RESULT_STREAM_ERROR},
        {6, 8, -16, 8, 0, RESULT_STREAM_ERROR},
        {6, 8, 15, 0, 0, RESULT_STREAM_ERROR},
        {6, 8, 15, 10, 0, RESULT_STREAM_ERROR},
        {6, 9, 15, 8, 0, RESULT_STREAM_ERROR},
        {6, 8, 15, 8, 3, RESULT_STREAM_ERROR},
        {10, 8, 15, 8, 0, RESULT_STREAM_ERROR},
        {-2, 8, 15, 8, 0, RESULT_STREAM_ERROR},
    };
    for (const auto &c : cases) {
        codec_stream s{};
        s.message = "old";
        int rc = deflateInit2(&s, c.level, c.method, c.window_bits, c.memory_level, c.strategy);
        EXPECT_EQ(rc, c.expected) << c.level << " " << c.method << " " << c.window_bits << " "
                                  << c.memory_level << " " << c.strategy;
        EXPECT_EQ(s.message, nullptr);
        if (rc == RESULT_OK) {
            auto *st = static_cast<qelt::engine::compressor_state *>(s.internal);
            EXPECT_EQ(st->level, c.level == -1 ? 6 : c.level);
            EXPECT_EQ(deflateEnd(&s), c.window_bits < 0 ? RESULT_DATA_ERROR : RESULT_OK);
        }
    }
    codec_stream s{};
    EXPECT_EQ(deflateInit_(&s, 6, "2.0", int(sizeof s)), RESULT_VERSION_ERROR);
    EXPECT_EQ(deflateInit_(&s, 6, nullptr, int(sizeof s)), RESULT_VERSION_ERROR);
    EXPECT_EQ(deflateInit_(&s, 6, "1.x", int(sizeof s) + 1), RESULT_VERSION_ERROR);
    EXPECT_EQ(deflateInit_(nullptr, 6, "1.x", int(sizeof s)), RESULT_STREAM_ERROR);
    EXPECT_EQ(deflateInit_(nullptr, 6, "2", int(sizeof s)), RESULT_VERSION_ERROR);
}

TEST(DeflateParameters, CallFailures) {
    EXPECT_EQ(deflate(nullptr, FLUSH_NONE), RESULT_STREAM_ERROR);
    EXPECT_EQ(deflateEnd(nullptr), RESULT_STREAM_ERROR);
    EXPECT_EQ(deflateReset(nullptr), RESULT_STREAM_ERROR);
    EXPECT_EQ(deflateParams(nullptr, 1, 0), RESULT_STREAM_ERROR);
    codec_stream empty{};
    EXPECT_EQ(deflate(&empty, FLUSH_NONE), RESULT_STREAM_ERROR);
    EXPECT_EQ(deflateSetDictionary(&empty, hex({1}).data(), 1), RESULT_STREAM_ERROR);

    stream_fixture f;
    ASSERT_EQ(f.init(6), RESULT_OK);
    EXPECT_EQ(deflate(&f.s, 5), RESULT_STREAM_ERROR);
    EXPECT_EQ(deflate(&f.s, -1), RESULT_STREAM_ERROR);
    EXPECT_EQ(f.s.message, nullptr);
    EXPECT_EQ(deflateParams(&f.s, 10, 0), RESULT_STREAM_ERROR);
    EXPECT_EQ(deflateParams(&f.s, 6, 3), RESULT_STREAM_ERROR);
    EXPECT_EQ(deflateSetDictionary(&f.s, nullptr, 0), RESULT_STREAM_ERROR);
    // No output space.
    f.s.output_next = f.out.data();
    f.s.output_available = 0;
    EXPECT_EQ(deflate(&f.s, FLUSH_NONE), RESULT_BUFFER_ERROR);
    EXPECT_STREQ(f.s.message, "buffer error");
    // No output buffer; input pointer missing with input announced.
    f.s.output_next = nullptr;
    f.s.output_available = 10;
    EXPECT_EQ(deflate(&f.s, FLUSH_NONE), RESULT_STREAM_ERROR);
    EXPECT_STREQ(f.s.message, "stream error");
    f.s.output_next = f.out.data();
    f.s.input_next = nullptr;
    f.s.input_available = 3;
    EXPECT_EQ(deflate(&f.s, FLUSH_NONE), RESULT_STREAM_ERROR);
    // A full stream: after the end only FLUSH_FINISH without input is taken.
    bytes input = text_like(500);
    ASSERT_EQ(f.run(input, FLUSH_FINISH), RESULT_STREAM_END);
    EXPECT_EQ(deflateSetDictionary(&f.s, input.data(), 10), RESULT_STREAM_ERROR);
    size_t produced = f.produced;
    EXPECT_EQ(f.run({}, FLUSH_NONE), RESULT_STREAM_ERROR);
    EXPECT_STREQ(f.s.message, "stream error");
    EXPECT_EQ(f.run(input, FLUSH_FINISH), RESULT_BUFFER_ERROR);
    EXPECT_EQ(f.run({}, FLUSH_FINISH), RESULT_STREAM_END);
    EXPECT_EQ(f.produced, produced);
    EXPECT_EQ(deflateEnd(&f.s), RESULT_OK);
}

TEST(DeflateParameters, EndResultsAndRawStreams) {
    {
        stream_fixture f;
        ASSERT_EQ(f.init(6), RESULT_OK);
        EXPECT_EQ(deflateEnd(&f.s), RESULT_OK);  // untouched wrapped stream
    }
    {
        stream_fixture f;
        ASSERT_EQ(f.init(6), RESULT_OK);
        ASSERT_EQ(f.run(text_like(100), FLUSH_NONE), RESULT_OK);
        EXPECT_EQ(deflateEnd(&f.s), RESULT_DATA_ERROR);
        EXPECT_EQ(f.s.internal, nullptr);
    }
    {
        stream_fixture f;
        ASSERT_EQ(f.init(6, -15), RESULT_OK);
        EXPECT_EQ(deflateSetDictionary(&f.s, hex({1, 2, 3}).data(), 3), RESULT_STREAM_ERROR);
        bytes input = text_like(1000);
        ASSERT_EQ(f.run(input, FLUSH_FINISH), RESULT_STREAM_END);
        stream_walk w = walk_deflate(f.output());
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.data, input);
        EXPECT_EQ(w.consumed, f.produced);  // no header, no trailer
        EXPECT_EQ(f.s.checksum, 1u);
    }
}

TEST(DeflateParameters, CopyAlwaysFails) {
    stream_fixture f;
    ASSERT_EQ(f.init(6), RESULT_OK);
    codec_stream other{};
    EXPECT_EQ(deflateCopy(&other, &f.s), RESULT_STREAM_ERROR);
    EXPECT_EQ(other.internal, f.s.internal);
    EXPECT_EQ(deflateCopy(nullptr, &f.s), RESULT_STREAM_ERROR);
    EXPECT_EQ(deflateCopy(&other, nullptr), RESULT_STREAM_ERROR);
}

TEST(DeflateStream, OneByteOfOutputPerCall) {
    bytes input = text_like(3000);
    bytes whole;
    {
        stream_fixture f;
        ASSERT_EQ(f.init(6), RESULT_OK);
        ASSERT_EQ(f.run(input, FLUSH_FINISH), RESULT_STREAM_END);
        whole = f.output();
    }
    stream_fixture f;
    ASSERT_EQ(f.init(6), RESULT_OK);
    f.s.input_next = input.data();
    f.s.input_available = uint32_t(input.size());
    bytes got;
    int rc;
    do {
        uint8_t byte;
        f.s.output_next = &byte;
        f.s.output_available = 1;
        rc = deflate(&f.s, FLUSH_FINISH);
        if (f.s.output_available == 0) got.push_back(byte);
        ASSERT_TRUE(rc == RESULT_OK || rc == RESULT_STREAM_END) << rc;
    } while (rc != RESULT_STREAM_END);
    EXPECT_EQ(got, whole);
}

TEST(DeflateStream, ResetStartsAgain) {
    stream_fixture f;
    ASSERT_EQ(f.init(6), RESULT_OK);
    bytes input = text_like(2000);
    ASSERT_EQ(f.run(input, FLUSH_FINISH), RESULT_STREAM_END);
    bytes first = f.output();
    ASSERT_EQ(deflateReset(&f.s), RESULT_OK);
    EXPECT_EQ(f.s.output_total, 0u);
    EXPECT_EQ(f.s.data_kind, DATA_UNKNOWN);
    f.produced = 0;
    ASSERT_EQ(f.run(input, FLUSH_FINISH), RESULT_STREAM_END);
    EXPECT_EQ(f.output(), first);
    EXPECT_EQ(f.s.data_kind, DATA_TEXT);
}

// A reset clears only the hash heads that a short stream before it can have
// set, so each message through one reset stream must come out exactly as
// from a fresh stream, whatever came before it: messages of a few bytes,
// ones around the point where the whole table is cleared instead (a 64th
// of the heads: 4 at memory level 1, 512 at level 8, 1024 at level 9),
// ones that slide the window (a small window slides within that point), a
// dictionary.  Each message repeats words of the one before, so a
// head left behind would offer a match that a fresh stream does not see.
TEST(DeflateStream, ResetStreamGivesTheBytesOfAFreshOne) {
    struct setting {
        int level, window_bits, memory_level;
    };
    const setting settings[] = {
        {1, -15, 8}, {6, 15, 8}, {9, -9, 1}, {4, 15, 1}, {2, -9, 9}, {0, 15, 8}};
    struct message {
        size_t size;
        bool dictionary;
    };
    const message messages[] = {{1000, false}, {3, false},    {0, false},     {2, false},
                                {4, false},    {5, false},    {40, false},    {510, false},
                                {515, false},  {1020, false}, {1030, false},  {20, false},
                                {600, false},  {100, false},  {70000, false}, {100, false},
                                {400, true},   {300, false},  {1, true}};
    const bytes dictionary = text_like(6000, 9);
    for (const setting &t : settings) {
        stream_fixture reused;
        ASSERT_EQ(reused.init(t.level, t.window_bits, t.memory_level), RESULT_OK);
        uint32_t seed = 1;
        for (const message &m : messages) {
            bytes input = text_like(m.size, seed++ % 3);
            bool with_dictionary = m.dictionary && t.window_bits > 0;
            stream_fixture fresh;
            ASSERT_EQ(fresh.init(t.level, t.window_bits, t.memory_level), RESULT_OK);
            ASSERT_EQ(deflateReset(&reused.s), RESULT_OK);
            reused.produced = 0;
            for (stream_fixture *f : {&fresh, &reused}) {
                if (with_dictionary) {
                    ASSERT_EQ(deflateSetDictionary(&f->s, dictionary.data(),
                                                   uint32_t(dictionary.size())),
                              RESULT_OK);
                }
                ASSERT_EQ(f->run(input, FLUSH_FINISH), RESULT_STREAM_END);
            }
            EXPECT_EQ(reused.output(), fresh.output())
                << "level " << t.level << ", memory level " << t.memory_level << ", "
                << m.size << " bytes";
        }
    }
}

TEST(DeflateStream, DataKindGuess) {
    // Only literals count, so the inputs hold no repeated strings.
    for (auto [binary, expected] : {std::pair{50, DATA_TEXT}, std::pair{51, DATA_BINARY}}) {
        bytes input;
        std::mt19937 gen(1);
        for (int i = 0; i < 200; ++i) input.push_back(uint8_t(' ' + gen() % 95));
        for (int i = 0; i < binary; ++i) input.push_back(uint8_t(128 + i * 37 % 128));
        stream_fixture f;
        ASSERT_EQ(f.init(6), RESULT_OK);
        ASSERT_EQ(f.run(input, FLUSH_FINISH), RESULT_STREAM_END);
        EXPECT_EQ(f.s.data_kind, expected) << binary;
    }
}

// The buffers are taken uncleared (with the default hooks too) and cleared
// only as input reaches them, so the output must not depend on what memory
// held before: streams that take every path through the window (messages
// after a reset, over a shorter earlier one and a longer one; a dictionary;
// slides; level changes that rebuild the second links) give the same bytes
// whether the memory came zero-filled, filled with other values, or from
// the default hooks.
TEST(DeflateMemory, OutputIndependentOfTheMemoryHandedOut) {
    struct setting {
        int level, window_bits, memory_level, strategy, switch_to;
    };
    const setting settings[] = {{6, 15, 8, STRATEGY_DEFAULT, 1},
                                {1, 15, 8, STRATEGY_DEFAULT, 9},
                                {9, -9, 1, STRATEGY_DEFAULT, 0},
                                {4, 8, 9, STRATEGY_FILTERED, 2},
                                {3, -12, 4, STRATEGY_DEFAULT, 7}};
    bytes long_input = text_like(150000, 3);
    bytes noise = random_bytes(20000, 4);
    long_input.insert(long_input.begin() + 70000, noise.begin(), noise.end());
    const bytes dictionary = text_like(5000, 5);
    auto run = [&](const setting &t, codec_stream s) {
        bytes all;
        EXPECT_EQ(
            deflateInit2(&s, t.level, METHOD_DEFLATE, t.window_bits, t.memory_level, t.strategy),
            RESULT_OK);
        if (t.window_bits > 0) {
            EXPECT_EQ(deflateSetDictionary(&s, dictionary.data(), uint32_t(dictionary.size())),
                      RESULT_OK);
        }
        const size_t sizes[] = {3000, 100, 1, 0, 257, long_input.size(), 40};
        bytes out(long_input.size() * 2);
        for (size_t size : sizes) {
            s.output_next = out.data();
            s.output_available = uint32_t(out.size());
            // Pieces of 7000 bytes, with a level change after the second.
            for (size_t given = 0, piece = 0;; ++piece) {
                size_t n = std::min<size_t>(7000, size - given);
                s.input_next = long_input.data() + given;
                s.input_available = uint32_t(n);
                given += n;
                if (given == size) {
                    EXPECT_EQ(deflate(&s, FLUSH_FINISH), RESULT_STREAM_END);
                    break;
                }
                EXPECT_EQ(deflate(&s, FLUSH_NONE), RESULT_OK);
                int level = piece == 1 ? t.switch_to : piece == 4 ? t.level : -2;
                if (level != -2) {
                    EXPECT_EQ(deflateParams(&s, level, t.strategy), RESULT_OK);
                }
            }
            all.insert(all.end(), out.begin(), out.begin() + std::ptrdiff_t(s.output_total));
            EXPECT_EQ(deflateReset(&s), RESULT_OK);
            EXPECT_EQ(deflateParams(&s, t.level, t.strategy), RESULT_OK);
        }
        deflateEnd(&s);
        return all;
    };
    for (const setting &t : settings) {
        qelt_robust::alloc_budget zero;
        zero.fill = 0;
        codec_stream zeroed{};
        zero.install(zeroed);
        bytes expected = run(t, zeroed);
        EXPECT_EQ(run(t, codec_stream{}), expected) << "default hooks, level " << t.level;
        for (unsigned char fill : {0xa5, 0xff}) {
            qelt_robust::alloc_budget hooks;
            hooks.fill = fill;
            codec_stream filled{};
            hooks.install(filled);
            EXPECT_EQ(run(t, filled), expected) << "fill " << int(fill) << ", level " << t.level;
            EXPECT_EQ(hooks.live, 0);
        }
    }
}

}  // namespace

namespace {

// A 256-byte window: the header declares it, and a decoder that keeps only
// 256 bytes of history reproduces every stream, wrapped or raw, at every
// level (with a dictionary: DeflateDictionary below).
// A stream's first call that holds a whole short stream clears only the hash
// heads its own positions read; any other first search clears them all.  A
// head left uncleared in memory filled with 0x01 names position 257, and the
// input makes that a false candidate that matches: at the levels that skip
// the positions inside long matches, a match of 8 bytes ends just after 257,
// so the three bytes from 257 on are new and never linked, and they come
// again at 400, where a stream with cleared heads finds no candidate.  The
// input is coded, not stored, so that a match chosen differently shows.  Each
// message's bytes must be those of streams given zero-filled memory, for
// fresh streams (a second message repeats the first) and for one stream
// reset between short, long and dictionary messages.
TEST(DeflateMemory, FirstSearchesMeetOnlyClearedHeads) {
    // Bytes of 64 values: coded blocks, and three-byte strings seldom repeated.
    bytes input = random_bytes(6000, 21);
    for (uint8_t &b : input) b = uint8_t(0x40 | (b & 63));
    std::copy(input.begin() + 100, input.begin() + 108, input.begin() + 250);
    std::copy(input.begin() + 257, input.begin() + 260, input.begin() + 400);
    const bytes dictionary = random_bytes(400, 22);
    struct message {
        size_t size;
        bool with_dictionary;
    };
    const std::vector<message> sequence = {{450, false}, {450, false}, {511, false}, {5000, false},
                                           {450, true},  {450, false}, {513, false}};
    auto messages = [&](unsigned char fill, int level, int memory_level, bool fresh) {
        qelt_robust::alloc_budget hooks;
        hooks.fill = fill;
        std::vector<bytes> outputs;
        codec_stream s{};
        for (size_t i = 0; i < sequence.size(); ++i) {
            const message &m = sequence[i];
            if (fresh || i == 0) {
                if (s.internal) deflateEnd(&s);
                s = codec_stream{};
                hooks.install(s);
                EXPECT_EQ(deflateInit2(&s, level, METHOD_DEFLATE, 15, memory_level, 0), RESULT_OK);
            } else {
                EXPECT_EQ(deflateReset(&s), RESULT_OK);
            }
            if (m.with_dictionary) {
                EXPECT_EQ(deflateSetDictionary(&s, dictionary.data(), uint32_t(dictionary.size())),
                          RESULT_OK);
            }
            bytes out(m.size * 2 + 64);
            s.input_next = input.data();
            s.input_available = uint32_t(m.size);
            s.output_next = out.data();
            s.output_available = uint32_t(out.size());
            EXPECT_EQ(deflate(&s, FLUSH_FINISH), RESULT_STREAM_END);
            out.resize(s.output_total);
            outputs.push_back(out);
        }
        deflateEnd(&s);
        EXPECT_EQ(hooks.live, 0);
        return outputs;
    };
    for (int level : {1, 3, 6})
        for (int memory_level : {8, 9})
            for (bool fresh : {true, false})
                EXPECT_EQ(messages(0x01, level, memory_level, fresh),
                          messages(0x00, level, memory_level, fresh))
                    << "level " << level << ", memory level " << memory_level
                    << (fresh ? ", fresh streams" : ", one stream reset");
}

TEST(DeflateWindow, EightBitWindowDecodesWithA256ByteWindow) {
    std::vector<bytes> inputs = {text_like(50000, 8), corpus_sample("source.tar", 60000),
                                 run_of(5000, 7), random_bytes(3000, 9)};
    for (const auto &input : inputs)
        for (int level = 0; level <= 9; ++level)
            for (int window_bits : {8, -8}) {
                bytes out = deflate_bytes(input, {level, window_bits, 8, 0}, feed::random_pieces);
                if (window_bits > 0) {
                    EXPECT_EQ(out[0], 0x08);
                }
                stream_walk w = walk_deflate(window_bits > 0 ? unwrap(out) : out);
                ASSERT_TRUE(w.ok) << w.error;
                EXPECT_LE(w.farthest, 256u);
                qelt_test::whole_inflate back =
                    qelt_test::inflate_whole(out, window_bits, input.size() + 64, FLUSH_FINISH);
                EXPECT_EQ(back.result, RESULT_STREAM_END) << level << " " << window_bits;
                EXPECT_TRUE(back.output == input) << level << " " << window_bits;
            }
}

// A dictionary longer than the window's reach, at every kind of window:
// only its tail is loaded, so no match reaches further back than the
// window (the independent reader, given the whole dictionary, sees every
// distance); the header's identifier is the Adler-32 of all of it; the
// repeat of the tail is found there; and the decoder, given the whole
// dictionary, restores the data, also past the point where the window
// slides.
TEST(DeflateDictionary, LongerThanTheWindowKeepsItsTail) {
    const bytes dictionary = text_like(40000, 21);
    bytes data(dictionary.end() - 200, dictionary.end());
    bytes more = text_like(30000, 22);
    data.insert(data.end(), more.begin(), more.end());
    const uint32_t id = adler32(1, dictionary.data(), uint32_t(dictionary.size()));
    for (int window_bits : {8, 9, 10, 15})
        for (int level : {1, 6, 9}) {
            SCOPED_TRACE("window bits " + std::to_string(window_bits) + ", level " +
                         std::to_string(level));
            codec_stream s{};
            ASSERT_EQ(deflateInit2(&s, level, METHOD_DEFLATE, window_bits, 8, 0), RESULT_OK);
            ASSERT_EQ(deflateSetDictionary(&s, dictionary.data(), uint32_t(dictionary.size())),
                      RESULT_OK);
            bytes out(data.size() + 256);
            s.input_next = data.data();
            s.input_available = uint32_t(data.size());
            s.output_next = out.data();
            s.output_available = uint32_t(out.size());
            ASSERT_EQ(deflate(&s, FLUSH_FINISH), RESULT_STREAM_END);
            out.resize(s.output_total);
            ASSERT_EQ(deflateEnd(&s), RESULT_OK);
            ASSERT_GE(out.size(), 10u);
            EXPECT_EQ(out[1] & 0x20, 0x20);
            EXPECT_EQ(
                uint32_t(out[2]) << 24 | uint32_t(out[3]) << 16 | uint32_t(out[4]) << 8 | out[5],
                id);
            stream_walk w = walk_deflate(unwrap(out), dictionary);
            ASSERT_TRUE(w.ok) << w.error;
            EXPECT_EQ(w.data, data);
            EXPECT_GT(w.matches, 0u);
            EXPECT_LE(w.farthest, 1u << window_bits);
            bool into_dictionary = false;
            for (auto [position, distance] : w.match_list)
                into_dictionary |= position < 200 && distance > position;
            EXPECT_TRUE(into_dictionary) << "no match reached into the dictionary's tail";
            qelt_test::whole_inflate back =
                qelt_test::inflate_whole(out, window_bits, data.size(), FLUSH_NONE, &dictionary);
            EXPECT_EQ(back.dictionary, RESULT_OK);
            EXPECT_EQ(back.result, RESULT_STREAM_END);
            EXPECT_TRUE(back.output == data);
        }
}

// Finishes a raw stream whose output goes to `out` (from its start), ends it
// and checks that the output decodes to `input`.
void finish_and_check(codec_stream &s, bytes &out, const bytes &input) {
    int rc;
    do {
        s.output_available = uint32_t(std::min<size_t>(4096, out.size() - s.output_total));
        rc = deflate(&s, FLUSH_FINISH);
    } while (rc == RESULT_OK);
    EXPECT_EQ(rc, RESULT_STREAM_END);
    out.resize(s.output_total);
    deflateEnd(&s);
    stream_walk w = walk_deflate(out);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_TRUE(w.data == input);
}

// Changing the level between routines: the flush of the change, a flush
// that stops early with a deferred byte, and hashing after stored stretches.
// The lazy routine defers a byte while it looks for a longer match; a change
// to the greedy or stored routine whose flush runs out of output room must
// still emit it. Every stream is judged by the independent reader.
TEST(DeflateParams, SwitchingRoutinesKeepsEveryByte) {
    bytes input = corpus_sample("man.txt", 400000);
    const int sequences[][6] = {{6, 1, 6, 0, 9, 2}, {1, 6, 0, 3, 0, 9}, {0, 4, 1, 0, 1, 8}};
    int deferred_at_switch = 0;
    for (const auto &levels : sequences)
        for (uint32_t space : {7u, 300u, 1u << 20})
            for (int memory_level : {1, 8}) {
                codec_stream s{};
                ASSERT_EQ(deflateInit2(&s, levels[0], METHOD_DEFLATE, -15, memory_level, 0),
                          RESULT_OK);
                auto *state = static_cast<qelt::engine::compressor_state *>(s.internal);
                bytes out(input.size() + 100000);
                size_t in_pos = 0, piece = input.size() / 6;
                s.output_next = out.data();
                for (int k = 0; k < 6; ++k) {
                    s.input_next = input.data() + in_pos;
                    s.input_available = uint32_t(k == 5 ? input.size() - in_pos : piece);
                    in_pos += s.input_available;
                    while (s.input_available > 0) {
                        s.output_available = 4096;
                        ASSERT_EQ(deflate(&s, FLUSH_NONE), RESULT_OK);
                    }
                    if (k < 5) {
                        // Little output space: the flush of the change may stop
                        // early, and the change takes effect all the same.
                        s.output_available = space;
                        int rc = deflateParams(&s, levels[k + 1], 0);
                        EXPECT_TRUE(rc == RESULT_OK || rc == RESULT_BUFFER_ERROR) << rc;
                        if (state->pending_literal) ++deferred_at_switch;
                    }
                }
                finish_and_check(s, out, input);
            }
    // One switch away from the lazy routine at many points, with from none
    // to a few bytes of room for its flush. At memory level 1 a block ends
    // every 128 symbols, so one often ends among the bytes the flush still
    // has to take, with the byte deferred.
    const bytes text = text_like(6000, 11);
    for (int memory_level : {1, 8})
        for (int from : {6, 9})
            for (int to : {0, 1, 3})
                for (uint32_t room = 0; room <= 6; ++room)
                    for (size_t split = 1000; split < 1400; split += 37) {
                        SCOPED_TRACE("level " + std::to_string(from) + " to " + std::to_string(to) +
                                     ", room " + std::to_string(room) + ", split " +
                                     std::to_string(split));
                        codec_stream s{};
                        ASSERT_EQ(deflateInit2(&s, from, METHOD_DEFLATE, -15, memory_level, 0),
                                  RESULT_OK);
                        auto *state = static_cast<qelt::engine::compressor_state *>(s.internal);
                        bytes out(text.size() + 1024);
                        s.input_next = text.data();
                        s.input_available = uint32_t(split);
                        s.output_next = out.data();
                        s.output_available = uint32_t(out.size());
                        ASSERT_EQ(deflate(&s, FLUSH_NONE), RESULT_OK);
                        s.output_available = room;
                        int rc = deflateParams(&s, to, 0);
                        ASSERT_TRUE(rc == RESULT_OK || rc == RESULT_BUFFER_ERROR) << rc;
                        if (state->pending_literal) ++deferred_at_switch;
                        s.input_next = text.data() + split;
                        s.input_available = uint32_t(text.size() - split);
                        finish_and_check(s, out, text);
                    }
    EXPECT_GT(deferred_at_switch, 0);  // the early-stopping flush did leave a byte deferred
}

}  // namespace

namespace {

// The lazy routine ends a flush with the length of its last match still in
// place; the greedy routine that follows a change of level must not take it
// for a match of its own.
TEST(DeflateParams, GreedyAfterLazyStartsItsOwnSearch) {
    bytes first = text_like(5000, 51);
    const char *tail = "0123456789abcdefghij";
    first.insert(first.end(), tail, tail + 20);
    first.insert(first.end(), tail, tail + 20);  // the chunk ends in a match
    bytes second = random_bytes(3000, 52);
    for (int greedy_level : {1, 2, 3}) {
        codec_stream s{};
        ASSERT_EQ(deflateInit2(&s, 6, METHOD_DEFLATE, -15, 8, 0), RESULT_OK);
        bytes out(20000);
        s.output_next = out.data();
        s.output_available = uint32_t(out.size());
        s.input_next = first.data();
        s.input_available = uint32_t(first.size());
        ASSERT_EQ(deflate(&s, FLUSH_NONE), RESULT_OK);
        ASSERT_EQ(deflateParams(&s, greedy_level, 0), RESULT_OK);
        s.input_next = second.data();
        s.input_available = uint32_t(second.size());
        bytes all = first;
        all.insert(all.end(), second.begin(), second.end());
        finish_and_check(s, out, all);
    }
}

}  // namespace

namespace {

// The stored routine moves through the window without hashing; a searching
// routine that takes over bytes it left in the window must hash them afresh.
TEST(DeflateParams, SearchingAfterStoredHashesTheBytesLeft) {
    bytes input = text_like(60000, 61);
    for (int level : {1, 6}) {
        codec_stream s{};
        ASSERT_EQ(deflateInit2(&s, 0, METHOD_DEFLATE, -15, 1, 0), RESULT_OK);
        bytes out(200000);
        s.output_next = out.data();
        s.input_next = input.data();
        s.input_available = uint32_t(input.size());
        s.output_available = 600;  // the stored routine stops with bytes left in the window
        ASSERT_EQ(deflate(&s, FLUSH_NONE), RESULT_OK);
        s.output_available = 600;
        deflateParams(&s, level, 0);
        auto *state = static_cast<qelt::engine::compressor_state *>(s.internal);
        EXPECT_GT(state->bytes_ahead, 0u);
        finish_and_check(s, out, input);
    }
}

}  // namespace

namespace {

// At memory level 1 the pending storage holds 512 bytes and stored blocks
// take up to 505; a last stored block that fills it nearly to the end must
// be aligned without writing past it (the sanitizers watch the exact size).
TEST(DeflateMemory, LastStoredBlockFillsThePendingStorage) {
    for (size_t last_block : {490u, 497u, 500u, 504u}) {
        bytes input = random_bytes(505 + last_block, uint32_t(last_block));
        bytes raw = deflate_bytes(input, {0, -15, 1, 0});
        stream_walk w = walk_deflate(raw);
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_EQ(w.block_sizes, (std::vector<size_t>{505, last_block}));
        EXPECT_EQ(w.data, input);
    }
}

}  // namespace

namespace {

// Streams whose level changes between calls keep the bytes they were first
// recorded with: a lazy search right after the greedy routine starts from a
// length of 0 and so tests the bytes at -1, 0 and 1 of each candidate;
// changes into and out of the levels that walk the third links rebuild or
// drop them; the stored routine in between moves the window without
// linking.  CRC-32 and size of each raw stream.
// The input of the streams below: text with stretches of noise.
bytes text_with_noise() {
    bytes input = text_like(180000, 81);
    for (size_t at = 10000; at + 2000 < input.size(); at += 20000) {
        bytes noise = random_bytes(1500, uint32_t(at));
        std::copy(noise.begin(), noise.end(), input.begin() + std::ptrdiff_t(at));
    }
    return input;
}

// The raw stream of `input` given in pieces of `piece` bytes, compressed
// with settings[0] (level, strategy) and, after piece k, settings[(k + 1) %
// settings.size()].
bytes compressed_with_changes(const bytes &input, size_t piece,
                              const std::vector<std::pair<int, int>> &settings) {
    codec_stream s{};
    EXPECT_EQ(deflateInit2(&s, settings[0].first, METHOD_DEFLATE, -15, 8, settings[0].second),
              RESULT_OK);
    bytes out(input.size() + 100000);
    s.output_next = out.data();
    s.output_available = uint32_t(out.size());
    int rc = RESULT_OK;
    for (size_t given = 0, k = 0; given < input.size(); ++k) {
        size_t n = std::min(piece, input.size() - given);
        s.input_next = input.data() + given;
        s.input_available = uint32_t(n);
        given += n;
        rc = deflate(&s, given < input.size() ? FLUSH_NONE : FLUSH_FINISH);
        if (given < input.size()) {
            EXPECT_EQ(rc, RESULT_OK);
            const auto &next = settings[(k + 1) % settings.size()];
            EXPECT_EQ(deflateParams(&s, next.first, next.second), RESULT_OK);
        }
    }
    EXPECT_EQ(rc, RESULT_STREAM_END);
    out.resize(s.output_total);
    deflateEnd(&s);
    return out;
}

TEST(DeflateParams, ChangedLevelsKeepTheirBytes) {
    bytes input = text_with_noise();
    struct pinned {
        int levels[4];
        size_t piece;
        uint32_t crc;
        size_t size;
    };
    const pinned cases[] = {
        {{1, 6, 2, 9}, 7001, 0xe886c5e8u, 47136},   {{3, 4, 1, 8}, 12345, 0xb4fb0979u, 47990},
        {{4, 6, 5, 9}, 23456, 0x291f0393u, 45471}, {{6, 0, 9, 1}, 33456, 0xe92acf93u, 81178},
        {{9, 3, 7, 2}, 5003, 0xd3946c55u, 45376},   {{9, 6, 9, 1}, 9001, 0x897fcd96u, 45492},
    };
    for (const auto &c : cases) {
        std::vector<std::pair<int, int>> settings;
        for (int level : c.levels) settings.push_back({level, 0});
        bytes out = compressed_with_changes(input, c.piece, settings);
        uint32_t crc = crc32(0, out.data(), uint32_t(out.size()));
        EXPECT_EQ(out.size(), c.size) << c.levels[0] << " " << c.piece;
        EXPECT_EQ(crc, c.crc) << c.levels[0] << " " << c.piece;
        stream_walk w = walk_deflate(out);
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_TRUE(w.data == input);
    }
}

// The same with changes of strategy at the levels that keep the third
// links: the default strategy and the others are compressed by different
// instances of the lazy routine, which hand the stream on to each other
// with the links as they stand.
TEST(DeflateParams, ChangedStrategiesKeepTheirBytes) {
    bytes input = text_with_noise();
    struct pinned {
        std::vector<std::pair<int, int>> settings;
        size_t piece;
        uint32_t crc;
        size_t size;
    };
    const pinned cases[] = {
        {{{6, 0}, {6, 1}, {9, 0}, {7, 2}}, 9001, 0xbeef4f0du, 64569},
        {{{9, 1}, {8, 0}, {6, 0}, {9, 2}, {7, 0}}, 17003, 0xa089da55u, 57152},
        {{{7, 0}, {4, 0}, {7, 1}, {1, 0}, {8, 0}}, 24001, 0x87ad25cdu, 46307},
    };
    for (const auto &c : cases) {
        bytes out = compressed_with_changes(input, c.piece, c.settings);
        uint32_t crc = crc32(0, out.data(), uint32_t(out.size()));
        EXPECT_EQ(out.size(), c.size) << c.piece;
        EXPECT_EQ(crc, c.crc) << c.piece;
        stream_walk w = walk_deflate(out);
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_TRUE(w.data == input);
    }
}

}  // namespace

namespace {

// The greedy routine ignores the filtered strategy, and compresses the
// default shape (window 15, memory level 8, default strategy) with an
// instance of its own, whose tables lie at constant offsets: the filtered
// strategy's bytes, from the instance for any shape, must be the default
// strategy's, whole and in pieces with flushes between them, across blocks
// and slides of the window.
TEST(DeflateStrategy, GreedyLevelsIgnoreTheFilteredStrategy) {
    const bytes inputs[] = {corpus_sample("book.html", 300000), corpus_sample("binary.tar", 200000),
                            text_like(70000, 5), random_bytes(40000, 3)};
    for (const bytes &input : inputs)
        for (int level : {1, 2, 3})
            for (int window_bits : {15, -15})
                for (bool flushes : {false, true}) {
                    SCOPED_TRACE("level " + std::to_string(level) + ", " +
                                 std::to_string(input.size()) + " bytes" +
                                 (flushes ? ", flushes" : ""));
                    feed how = flushes ? feed::random_pieces : feed::whole;
                    bytes plain = deflate_session(input, {level, window_bits, 8, STRATEGY_DEFAULT},
                                                  how, flushes)
                                      .out;
                    bytes filtered =
                        deflate_session(input, {level, window_bits, 8, STRATEGY_FILTERED}, how,
                                        flushes)
                            .out;
                    EXPECT_TRUE(plain == filtered);
                }
}

}  // namespace
