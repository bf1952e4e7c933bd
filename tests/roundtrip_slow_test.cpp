// roundtrip_slow_test.cpp: the compressor's streams through the decompressor
// at every level and strategy, a sampled grid of window and memory sizes,
// every flush mode, and recovery at a full flush (preset dictionaries:
// deflate_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deflate_support.h"
#include "inflate_support.h"
#include "test_support.h"

using namespace qelt_test;

namespace {

struct deflate_setting {
    int level = LEVEL_DEFAULT;
    int window_bits = 15;  // negative: raw
    int memory_level = 8;
    int strategy = STRATEGY_DEFAULT;
    int flush = FLUSH_NONE;  // after every piece but the last
    size_t piece = 1 << 20;  // input offered per deflate call
};

// Compresses `data` with the exported compressor; `marks` receives the
// output length after each piece's flush.
bytes compress_with(const bytes &data, const deflate_setting &d, const bytes *dictionary = nullptr,
                    std::vector<size_t> *marks = nullptr) {
    codec_stream z{};
    EXPECT_EQ(deflateInit2(&z, d.level, METHOD_DEFLATE, d.window_bits, d.memory_level, d.strategy),
              RESULT_OK);
    if (dictionary) {
        EXPECT_EQ(
            deflateSetDictionary(&z, dictionary->data(), static_cast<uint32_t>(dictionary->size())),
            RESULT_OK);
    }
    bytes out;
    size_t pos = 0;
    bytes buffer(1 << 16);
    static const uint8_t empty = 0;
    for (;;) {
        size_t n = std::min(d.piece, data.size() - pos);
        bool last = pos + n == data.size();
        int flush = last ? FLUSH_FINISH : d.flush;
        z.input_next = n ? data.data() + pos : &empty;
        z.input_available = static_cast<uint32_t>(n);
        int r;
        do {
            z.output_next = buffer.data();
            z.output_available = static_cast<uint32_t>(buffer.size());
            r = deflate(&z, flush);
            out.insert(out.end(), buffer.data(), z.output_next);
        } while (r == RESULT_OK && (z.output_available == 0 || z.input_available != 0));
        if (last) {
            EXPECT_EQ(r, RESULT_STREAM_END);
            break;
        }
        EXPECT_TRUE(r == RESULT_OK || r == RESULT_BUFFER_ERROR) << r;
        if (marks) marks->push_back(out.size());
        pos += n;
    }
    deflateEnd(&z);
    return out;
}

// The window bits a decoder needs for a stream: those of its header.
int decoder_bits(const bytes &stream, int window_bits) {
    if (window_bits < 0 || stream.empty()) return window_bits;
    return (stream[0] >> 4) + 8;
}

// Text, then random bytes, then a run: every block kind in one input.
bytes concat_samples() {
    bytes data = text_like(30000, 23);
    bytes r = random_bytes(10000, 24);
    data.insert(data.end(), r.begin(), r.end());
    data.insert(data.end(), 5000, 'z');
    return data;
}

std::vector<std::pair<std::string, bytes>> samples() {
    return {
        {"text", text_like(120000, 21)},
        {"random", random_bytes(30000, 22)},
        {"zeros", run_of(70000, 0)},
        {"man", corpus_sample("man.txt", 200000)},
        {"binary", corpus_sample("binary.tar", 200000)},
        {"empty", {}},
    };
}

// The stream decodes, whole and in pieces, through the decompressor and
// through the tests' independent reader, which also sees that no match
// reaches beyond the window.
void expect_round_trip(const bytes &data, const deflate_setting &d, const std::string &what) {
    bytes stream = compress_with(data, d);
    int wb = decoder_bits(stream, d.window_bits);
    stream_walk walk = walk_deflate(d.window_bits < 0 ? stream : unwrap(stream));
    EXPECT_TRUE(walk.ok) << what << ": " << walk.error;
    EXPECT_TRUE(walk.data == data) << what << ", by the independent reader";
    EXPECT_LE(walk.farthest, 1u << (wb < 0 ? -wb : wb)) << what;
    decode_outcome whole = decode_stream(stream, wb, stream.size(), data.size() + 1);
    EXPECT_EQ(whole.result, RESULT_STREAM_END) << what << (whole.message ? whole.message : "");
    EXPECT_TRUE(whole.output == data) << what;
    EXPECT_EQ(whole.input_left, 0u) << what;
    decode_outcome pieces = decode_stream(stream, wb, 0, 0, static_cast<uint32_t>(stream.size()));
    EXPECT_TRUE(pieces.output == data) << what << " in pieces";
    EXPECT_TRUE(pieces.totals_consistent) << what;
}

TEST(RoundTrip, EveryLevelAndStrategy) {
    for (const auto &[name, data] : samples())
        for (int level = -1; level <= 9; ++level)
            for (int strategy = 0; strategy <= 2; ++strategy) {
                deflate_setting d;
                d.level = level;
                d.strategy = strategy;
                d.window_bits = strategy == 1 ? -15 : 15;
                expect_round_trip(data, d,
                                  name + " level " + std::to_string(level) + " strategy " +
                                      std::to_string(strategy));
            }
}

// A sampled grid of window bits, memory levels and levels.
TEST(RoundTrip, WindowAndMemoryGrid) {
    bytes data = corpus_sample("source.tar", 300000);
    int i = 0;
    for (int wb = 8; wb <= 15; ++wb)
        for (int memory_level = 1; memory_level <= 9; ++memory_level) {
            if ((wb + memory_level) % 3 != 0 && memory_level != 9 && memory_level != 1) continue;
            deflate_setting d;
            d.level = 1 + (i++ % 9);
            d.window_bits = (wb % 2) ? -wb : wb;
            d.memory_level = memory_level;
            expect_round_trip(data, d,
                              "window " + std::to_string(d.window_bits) + " memory " +
                                  std::to_string(memory_level) + " level " +
                                  std::to_string(d.level));
        }
}

TEST(RoundTrip, EveryFlushMode) {
    bytes data = concat_samples();
    for (int flush : {FLUSH_NONE, FLUSH_PARTIAL, FLUSH_SYNC, FLUSH_FULL, FLUSH_FINISH - 1})
        for (size_t piece : {size_t(1), size_t(100), size_t(7000)})
            for (int level : {0, 1, 6, 9}) {
                if (piece == 1 && level != 6) continue;
                deflate_setting d;
                d.level = level;
                d.flush = flush;
                d.piece = piece;
                bytes sample = piece == 1 ? bytes(data.begin(), data.begin() + 3000) : data;
                expect_round_trip(sample, d,
                                  "flush " + std::to_string(flush) + " piece " +
                                      std::to_string(piece) + " level " + std::to_string(level));
            }
}

// Damage before a full flush point (the first block header made invalid,
// so that the damage is certainly found): inflateSync finds the point and what
// follows decodes exactly.  The check of a wrapped stream restarts there, so
// its trailer, which covers the whole data, no longer matches.
TEST(RoundTrip, SyncRecoversAfterDamageAtFullFlush) {
    bytes data = corpus_sample("man.txt", 120000);
    for (int wb : {-15, 15}) {
        deflate_setting d;
        d.level = 6;
        d.window_bits = wb;
        d.flush = FLUSH_FULL;
        d.piece = 40000;
        std::vector<size_t> marks;
        bytes stream = compress_with(data, d, nullptr, &marks);
        ASSERT_EQ(marks.size(), 2u);
        bytes damaged = stream;
        damaged[wb < 0 ? 0 : 2] |= 0x06;  // the first block's type becomes 3
        codec_stream z{};
        ASSERT_EQ(inflateInit2(&z, wb), RESULT_OK);
        bytes out(data.size() * 2);
        z.input_next = damaged.data();
        z.input_available = static_cast<uint32_t>(damaged.size());
        z.output_next = out.data();
        z.output_available = static_cast<uint32_t>(out.size());
        ASSERT_EQ(inflate(&z, FLUSH_NONE), RESULT_DATA_ERROR);
        ASSERT_EQ(inflateSync(&z), RESULT_OK);
        size_t point = z.input_total;
        EXPECT_TRUE(point == marks[0] || point == marks[1]) << point;
        size_t skipped = point == marks[0] ? d.piece : 2 * d.piece;
        uint8_t *resumed = z.output_next;
        int r = inflate(&z, FLUSH_NONE);
        EXPECT_TRUE(bytes(resumed, z.output_next) == bytes(data.begin() + skipped, data.end()))
            << wb;
        if (wb < 0) {
            EXPECT_EQ(r, RESULT_STREAM_END);
        } else {
            EXPECT_EQ(r, RESULT_DATA_ERROR);
            EXPECT_STREQ(z.message, "incorrect data check");
        }
        inflateEnd(&z);
    }
}

}  // namespace
