// deflate_interop_slow_test.cpp: the compressor's output decoded by the
// independent peers over the corpus and a sampled grid of parameters, feeding
// patterns and flushes; window limits, flush points and the pending storage
// under hostile inputs; pinned output of corpus samples.
#include <gtest/gtest.h>

#include "deflate_support.h"

using namespace qelt_test;

namespace {

TEST(DeflateInterop, CorpusSamplesAtEveryLevel) {
    for (const auto &path : corpus_files()) {
        std::string name = path.substr(path.find_last_of('/') + 1);
        bytes data = corpus_sample(name, 1 << 20);
        for (int level = 0; level <= 9; ++level) {
            bytes raw = deflate_bytes(data, {level, -15, 8, 0});
            expect_peers_decode(raw, data, name + " level " + std::to_string(level));
        }
    }
}

TEST(DeflateInterop, WholeCorpusFilesAtLevelsOneSixNine) {
    require_peer("libdeflate-gzip");
    for (const auto &path : corpus_files()) {
        bytes data = read_file(path);
        for (int level : {1, 6, 9}) {
            bytes raw = deflate_bytes(data, {level, -15, 8, 0});
            run_result r = run_program({"libdeflate-gzip", "-dc"}, gzip_member(raw, data));
            EXPECT_EQ(r.status, 0) << path << " " << level;
            EXPECT_TRUE(r.out == data) << path << " " << level;
        }
    }
}

// A sampled grid: every level, strategy, window size and memory level
// appears with several inputs and feeding patterns, flushes interleaved.
TEST(DeflateInterop, SampledParameterGrid) {
    std::vector<std::pair<std::string, bytes>> inputs = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"run", run_of(70000, 'z')},
        {"random", random_bytes(40000, 21)},
        {"text", text_like(120000, 22)},
        {"source", corpus_sample("source.tar", 150000)},
    };
    std::mt19937 gen(2024);
    int cases = 0;
    for (int level = 0; level <= 9; ++level)
        for (int strategy = 0; strategy <= 2; ++strategy)
            for (int k = 0; k < 3; ++k) {
                int window_bits = 8 + int(gen() % 8);
                int memory_level = 1 + int(gen() % 9);
                const auto &[name, data] = inputs[gen() % inputs.size()];
                feed how = feed(gen() % 3);
                if (how == feed::byte_by_byte && data.size() > 5000) how = feed::random_pieces;
                bool flushes = gen() % 2 == 0;
                bool wrapped = gen() % 2 == 0;
                deflate_params p{level, wrapped ? window_bits : -window_bits, memory_level,
                                 strategy};
                session_result r = deflate_session(data, p, how, flushes, uint32_t(gen()));
                bytes raw = wrapped ? unwrap(r.out) : r.out;
                std::string what = name + " level " + std::to_string(level) + " strategy " +
                                   std::to_string(strategy) + " window " +
                                   std::to_string(window_bits) + " memory " +
                                   std::to_string(memory_level) + " feed " +
                                   std::to_string(int(how)) + (flushes ? " flushes" : "");
                stream_walk w = walk_deflate(raw);
                ASSERT_TRUE(w.ok) << what << ": " << w.error;
                EXPECT_TRUE(w.data == data) << what;
                EXPECT_LE(w.farthest, 1u << window_bits) << what;
                if (wrapped) {
                    uint32_t adler = adler32(1, data.data(), uint32_t(data.size()));
                    size_t n = r.out.size();
                    EXPECT_EQ(uint32_t(r.out[n - 4] << 24 | r.out[n - 3] << 16 | r.out[n - 2] << 8 |
                                       r.out[n - 1]),
                              adler)
                        << what;
                }
                if (strategy == STRATEGY_HUFFMAN_ONLY || level == 0) {
                    EXPECT_EQ(w.matches, 0u) << what;
                }
                expect_peers_decode(raw, data, what);
                ++cases;
            }
    EXPECT_EQ(cases, 90);
}

TEST(DeflateInterop, FlushPointsEndInMarkersAndFullFlushCutsHistory) {
    bytes data = text_like(300000, 31);
    for (int level : {1, 4, 6, 9}) {
        session_result r = deflate_session(data, {level, -15, 8, 0}, feed::random_pieces, true, 5);
        stream_walk w = walk_deflate(r.out);
        ASSERT_TRUE(w.ok) << w.error;
        ASSERT_TRUE(w.data == data);
        size_t full_flushes = 0;
        for (auto [at, mode] : r.flushes) {
            if (mode != FLUSH_FULL) continue;
            ++full_flushes;
            for (auto [pos, distance] : w.match_list) {
                if (pos >= at) {
                    EXPECT_GE(pos - distance, at) << "level " << level;
                }
            }
        }
        EXPECT_GT(full_flushes, 3u);
    }
    // The marker of FLUSH_SYNC and FLUSH_FULL is the last thing out.
    for (int mode : {FLUSH_SYNC, FLUSH_FULL}) {
        codec_stream s{};
        ASSERT_EQ(deflateInit2(&s, 6, METHOD_DEFLATE, -15, 8, 0), RESULT_OK);
        bytes out(200000);
        s.input_next = data.data();
        s.input_available = 100000;
        s.output_next = out.data();
        s.output_available = uint32_t(out.size());
        ASSERT_EQ(deflate(&s, mode), RESULT_OK);
        size_t n = s.output_total;
        EXPECT_EQ(bytes(out.begin() + std::ptrdiff_t(n) - 4, out.begin() + std::ptrdiff_t(n)),
                  (bytes{0, 0, 0xff, 0xff}));
        deflateEnd(&s);
    }
}

// Inputs that drive the blocks hardest against the pending storage: at
// memory level 1 (127 symbols a block, 512 bytes of pending output),
// incompressible data, long far matches whose codes are the longest, and
// blocks whose bytes slid out of the window before they were written.  The
// pending storage is allocated exactly, so the sanitizers see any overrun.
TEST(DeflateInterop, PendingStorageUnderHostileInput) {
    bytes far_matches = random_bytes(40000, 41);
    std::mt19937 gen(42);
    while (far_matches.size() < 400000) {
        size_t from = far_matches.size() - 32000 + gen() % 8000;
        size_t len = 131 + gen() % 127;
        for (size_t i = 0; i < len; ++i) {
            uint8_t byte = far_matches[from + i];
            far_matches.push_back(byte);
        }
        far_matches.push_back(uint8_t(gen()));
    }
    bytes short_far = random_bytes(40000, 43);
    while (short_far.size() < 300000) {
        size_t from = short_far.size() - 20000 - gen() % 12000;
        size_t len = 3 + gen() % 3;
        for (size_t i = 0; i < len; ++i) {
            uint8_t byte = short_far[from + i];
            short_far.push_back(byte);
        }
    }
    std::vector<std::pair<std::string, bytes>> inputs = {
        {"random", random_bytes(300000, 44)},
        {"far matches", far_matches},
        {"short far matches", short_far},
        {"zeros", run_of(3000000, 0)},
    };
    for (const auto &[name, data] : inputs)
        for (int level : {0, 1, 3, 4, 9})
            for (int memory_level : {1, 9})
                for (int strategy : {0, 1}) {
                    bytes raw = deflate_bytes(data, {level, -15, memory_level, strategy});
                    stream_walk w = walk_deflate(raw);
                    ASSERT_TRUE(w.ok)
                        << name << " " << level << " " << memory_level << ": " << w.error;
                    EXPECT_TRUE(w.data == data) << name << " " << level << " " << memory_level;
                }
}

// Output pinned from the first implementation: CRC-32 of the raw output of
// corpus samples at several levels and strategies.  Any change to these
// values is a change of the output format and must be deliberate.
TEST(DeflateInterop, PinnedOutputOfCorpusSamples) {
    struct pin {
        const char *file;
        int level, strategy, memory_level;
        uint32_t crc;
        size_t size;
    };
    const pin pins[] = {
#include "deflate_pins.inc"
    };
    for (const auto &p : pins) {
        bytes data = corpus_sample(p.file, 1 << 20);
        bytes raw = deflate_bytes(data, {p.level, -15, p.memory_level, p.strategy});
        EXPECT_EQ(raw.size(), p.size) << p.file << " " << p.level << " " << p.strategy;
        EXPECT_EQ(crc32(0, raw.data(), uint32_t(raw.size())), p.crc)
            << p.file << " " << p.level << " " << p.strategy;
    }
}

}  // namespace
