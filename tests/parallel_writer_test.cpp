// parallel_writer_test.cpp: the parallel gzip writer of qelt.hpp: the same
// bytes whatever the number of threads or the way input is handed over, the
// bytes of a single stream for one block, every peer decoding the member,
// and failures of the sink or the options ending the run without a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "qelt.hpp"
#include "test_support.h"

using namespace qelt_test;

namespace {

constexpr size_t SMALL_BLOCK = qelt::parallel_min_block_size;

std::span<const std::byte> as_span(const bytes &data) { return std::as_bytes(std::span(data)); }

bytes as_bytes_vector(const std::vector<std::byte> &data) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data.data());
    return bytes(p, p + data.size());
}

bytes parallel(const bytes &data, const qelt::ParallelCompressOptions &options) {
    return as_bytes_vector(qelt::parallel_compress(as_span(data), options));
}

// A mix that compresses unevenly from block to block: text, noise, runs.
bytes mixed(size_t n, uint32_t seed) {
    bytes out = text_like(n / 2, seed);
    bytes noise = random_bytes(n / 4, seed + 1);
    out.insert(out.end(), noise.begin(), noise.end());
    out.resize(n, 'x');
    return out;
}

// The raw stream the tool wrote before it had threads: input in 32 KiB
// pieces, output in 32 KiB pieces, the finish with no input.
bytes single_stream(const bytes &data, int level, int strategy) {
    codec_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, METHOD_DEFLATE, -15, 8, strategy), RESULT_OK);
    bytes out, buffer(32768);
    size_t at = 0;
    for (int flush = FLUSH_NONE, result = RESULT_OK; result != RESULT_STREAM_END;) {
        size_t n = std::min<size_t>(32768, data.size() - at);
        if (n == 0) flush = FLUSH_FINISH;
        s.input_next = data.data() + at;
        s.input_available = static_cast<uint32_t>(n);
        at += n;
        do {
            s.output_next = buffer.data();
            s.output_available = static_cast<uint32_t>(buffer.size());
            result = deflate(&s, flush);
            out.insert(out.end(), buffer.data(), s.output_next);
        } while (s.output_available == 0 && result != RESULT_STREAM_END);
    }
    deflateEnd(&s);
    return out;
}

bytes gunzip(const bytes &gz) {
    run_result r = run_program({"gzip", "-dc"}, gz);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(parallel_writer, SameBytesForEveryThreadCount) {
    require_peer("gzip");
    const size_t sizes[] = {0, 1, SMALL_BLOCK, SMALL_BLOCK + 1, 10 * SMALL_BLOCK + 777};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        bytes data = mixed(size, 11);
        bytes one = parallel(data, {.block_size = SMALL_BLOCK, .threads = 1});
        for (unsigned threads : {2u, 7u, 0u})
            EXPECT_TRUE(parallel(data, {.block_size = SMALL_BLOCK, .threads = threads}) == one)
                << threads << " threads";
        EXPECT_TRUE(gunzip(one) == data);
    }
}

// Up to one block, the member's data is that of one stream over the whole,
// at every level and strategy; the header and trailer frame it.
TEST(parallel_writer, OneBlockGivesTheBytesOfASingleStream) {
    const bytes data = mixed(SMALL_BLOCK, 5);
    for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, SMALL_BLOCK})
        for (int level = 0; level <= 9; ++level)
            for (int strategy : {STRATEGY_DEFAULT, STRATEGY_FILTERED, STRATEGY_HUFFMAN_ONLY}) {
                SCOPED_TRACE(std::to_string(size) + " bytes, level " + std::to_string(level) +
                             ", strategy " + std::to_string(strategy));
                bytes input(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
                bytes gz = parallel(input, {.level = qelt::Level{level},
                                            .strategy = qelt::Strategy{strategy},
                                            .block_size = SMALL_BLOCK,
                                            .threads = 4});
                bytes expected = gzip_member(single_stream(input, level, strategy), input);
                expected[8] = level == 9 ? 2 : level == 1 ? 4 : 0;  // XFL
                EXPECT_TRUE(gz == expected);
            }
}

// Pieces of any size, straight filling through input_space, and the
// whole-buffer call: one member, byte for byte; also when the input ends
// exactly at a block's end, after the next block's room was asked for.
TEST(parallel_writer, SameBytesHoweverTheInputIsHandedOver) {
    for (size_t size : {2 * SMALL_BLOCK, 3 * SMALL_BLOCK + 5}) {
        SCOPED_TRACE(size);
        const bytes data = mixed(size, 9);
        const qelt::ParallelCompressOptions options{.block_size = SMALL_BLOCK, .threads = 3};
        const bytes whole = parallel(data, options);

        std::vector<std::byte> pieces_out, filled_out;
        auto into = [](std::vector<std::byte> &out) {
            return
                [&out](std::span<const std::byte> b) { out.insert(out.end(), b.begin(), b.end()); };
        };
        qelt::ParallelWriter pieces(into(pieces_out), options);
        for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
            pieces.write(as_span(data).subspan(at, std::min(step, data.size() - at)));
        pieces.finish();

        qelt::ParallelWriter filled(into(filled_out), options);
        for (size_t at = 0;;) {
            std::span<std::byte> room = filled.input_space();
            size_t n = std::min(room.size(), data.size() - at);
            if (n == 0) break;
            std::memcpy(room.data(), data.data() + at, n);
            filled.commit(n);
            at += n;
        }
        filled.finish();
        EXPECT_TRUE(as_bytes_vector(pieces_out) == whole);
        EXPECT_TRUE(as_bytes_vector(filled_out) == whole);
        EXPECT_EQ(filled.input_total(), size);
        EXPECT_EQ(filled.output_total(), whole.size());
        EXPECT_EQ(filled.crc(), crc32(0, data.data(), static_cast<uint32_t>(size)));
    }
}

TEST(parallel_writer, EveryPeerDecodesEveryLevelAndStrategy) {
    auto peers = peer_decoders();
    const bytes data = mixed(6 * SMALL_BLOCK + 100, 3);
    for (int level : {1, 6, 9})
        for (int strategy : {STRATEGY_DEFAULT, STRATEGY_FILTERED, STRATEGY_HUFFMAN_ONLY}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", strategy " +
                         std::to_string(strategy));
            bytes gz = parallel(data, {.level = qelt::Level{level},
                                       .strategy = qelt::Strategy{strategy},
                                       .block_size = SMALL_BLOCK,
                                       .threads = 4});
            for (const auto &peer : peers) {
                run_result r = run_program(peer, gz);
                EXPECT_EQ(r.status, 0) << peer[0] << ": " << r.err;
                EXPECT_TRUE(r.out == data) << peer[0];
            }
        }
}

struct sink_failure : std::runtime_error {
    sink_failure() : std::runtime_error("sink failed") {}
};

// A sink that fails on its n-th call (0: the header) and counts its calls.
struct failing_sink {
    int fail_at;
    std::atomic<int> *calls;
    void operator()(std::span<const std::byte>) const {
        if ((*calls)++ == fail_at) throw sink_failure();
    }
};

// The failure reaches the caller, wherever it happens in the member: the
// header, a body, the trailer; nothing reaches the sink afterwards.
TEST(parallel_writer, SinkFailureEndsTheRunAndReachesTheCaller) {
    const bytes data = mixed(20 * SMALL_BLOCK, 4);
    std::atomic<int> total{0};
    qelt::ParallelWriter counting(failing_sink{-1, &total}, {.block_size = SMALL_BLOCK});
    counting.write(as_span(data));
    counting.finish();
    const int puts = total;  // header, 20 bodies, trailer
    ASSERT_EQ(puts, 22);
    for (int fail_at : {0, 1, 10, puts - 1}) {
        SCOPED_TRACE(fail_at);
        std::atomic<int> calls{0};
        qelt::ParallelWriter writer(failing_sink{fail_at, &calls},
                                    {.block_size = SMALL_BLOCK, .threads = 3});
        EXPECT_THROW(
            {
                writer.write(as_span(data));
                writer.finish();
            },
            sink_failure);
        EXPECT_EQ(calls, fail_at + 1);
        EXPECT_THROW(writer.finish(), sink_failure) << "the failure stays";
    }
}

// A writer dropped half-way stops and joins its threads at once, also while
// its sink is slow; an unfinished member simply ends.
TEST(parallel_writer, AbandonedWriterStopsItsThreads) {
    const bytes data = mixed(40 * SMALL_BLOCK, 8);
    std::atomic<int> calls{0};
    {
        qelt::ParallelWriter writer(
            [&](std::span<const std::byte>) {
                ++calls;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            },
            {.block_size = SMALL_BLOCK, .threads = 4});
        writer.write(as_span(data));
    }
    int after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, after);
    EXPECT_LT(after, 42);
}

// A source over `data` for finish_from, as a file read at any position.
size_t read_at(const bytes &data, uint64_t offset, std::span<std::byte> room) {
    if (offset >= data.size()) return 0;
    size_t n = std::min<uint64_t>(room.size(), data.size() - offset);
    std::memcpy(room.data(), data.data() + offset, n);
    return n;
}

bytes positional(const qelt::ParallelWriter::Source &source,
                 const qelt::ParallelCompressOptions &options, uint64_t *taken = nullptr) {
    std::vector<std::byte> out;
    qelt::ParallelWriter writer(
        [&out](std::span<const std::byte> b) { out.insert(out.end(), b.begin(), b.end()); },
        options);
    writer.finish_from(source);
    if (taken) *taken = writer.input_total();
    return as_bytes_vector(out);
}

bytes streamed(const bytes &data, const qelt::ParallelCompressOptions &options) {
    std::vector<std::byte> out;
    qelt::ParallelWriter writer(
        [&out](std::span<const std::byte> b) { out.insert(out.end(), b.begin(), b.end()); },
        options);
    writer.write(as_span(data));
    writer.finish();
    return as_bytes_vector(out);
}

// The threads reading the input themselves write the bytes of the input
// handed over in turn, around every block boundary.
TEST(parallel_writer, ReadingAtAnyPositionGivesTheBytesOfReadingInTurn) {
    const size_t sizes[] = {0, 1, SMALL_BLOCK - 1, SMALL_BLOCK, SMALL_BLOCK + 1, 2 * SMALL_BLOCK,
                            7 * SMALL_BLOCK + 5};
    for (size_t size : sizes)
        for (unsigned threads : {1u, 2u, 5u}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
            const bytes data = mixed(size, 21);
            const qelt::ParallelCompressOptions options{.block_size = SMALL_BLOCK,
                                                        .threads = threads};
            uint64_t taken = 0;
            auto source = [&](uint64_t at, std::span<std::byte> room) {
                return read_at(data, at, room);
            };
            EXPECT_TRUE(positional(source, options, &taken) == streamed(data, options));
            EXPECT_EQ(taken, size);
        }
}

// The input changing under the threads: the bytes read again as history
// differ from those the block before was read from, or the input ends
// before a block that the one before saw, or goes on after the block that
// ended it. Every member decodes to the blocks as they were read.
TEST(parallel_writer, InputChangingWhileReadGivesAConsistentMember) {
    require_peer("gzip");
    const size_t B = SMALL_BLOCK, H = 32 * 1024;
    const bytes data = mixed(8 * B + 100, 23);
    const qelt::ParallelCompressOptions options{.block_size = B, .threads = 4};
    struct change {
        const char *what;
        std::function<size_t(uint64_t, std::span<std::byte>)> source;
        size_t kept;  // the bytes the member holds
    } changes[] = {
        // A block whose block before is still being read reads its own
        // history (H bytes in front of it); the even blocks are read slowly,
        // so that the odd ones mostly do.
        {"history read differently",
         [&](uint64_t at, std::span<std::byte> room) {
             if (room.size() > H && at > 0 && at / B % 2 == 0)
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
             size_t n = read_at(data, at, room);
             if (room.size() == H)
                 for (size_t i = 0; i < n; ++i) room[i] ^= std::byte{0x5a};
             return n;
         },
         data.size()},
        {"ended after a block saw more",
         [&](uint64_t at, std::span<std::byte> room) {
             return at >= 3 * B ? size_t{0} : read_at(data, at, room);
         },
         3 * B},
        {"went on after the block that ended it",
         [&](uint64_t at, std::span<std::byte> room) {
             size_t n = read_at(data, at, room);
             return at <= 2 * B ? std::min<size_t>(n, 2 * B + 100 - at) : n;
         },
         2 * B + 100},
    };
    for (const change &c : changes) {
        SCOPED_TRACE(c.what);
        uint64_t taken = 0;
        bytes gz = positional(c.source, options, &taken);
        const bytes kept(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.kept));
        EXPECT_EQ(taken, c.kept);
        EXPECT_TRUE(gunzip(gz) == kept);
        if (c.kept == data.size()) {
            EXPECT_TRUE(gz == streamed(data, options));
        }
    }
}

// A source that fails on any thread ends the run with its failure.
TEST(parallel_writer, SourceFailureEndsTheRunAndReachesTheCaller) {
    const bytes data = mixed(30 * SMALL_BLOCK, 25);
    for (uint64_t fail_at : {uint64_t{0}, 5 * SMALL_BLOCK, 29 * SMALL_BLOCK}) {
        SCOPED_TRACE(fail_at);
        qelt::ParallelWriter writer([](std::span<const std::byte>) {},
                                    {.block_size = SMALL_BLOCK, .threads = 4});
        EXPECT_THROW(writer.finish_from([&](uint64_t at, std::span<std::byte> room) {
            if (at <= fail_at && fail_at < at + room.size()) throw sink_failure();
            return read_at(data, at, room);
        }),
                     sink_failure);
    }
    qelt::ParallelWriter given([](std::span<const std::byte>) {}, {});
    given.write(as_span(data));
    EXPECT_THROW(given.finish_from([](uint64_t, std::span<std::byte>) { return size_t{0}; }),
                 qelt::Error);
}

TEST(parallel_writer, RefusesOptionsOutOfRange) {
    const qelt::ParallelCompressOptions wrong[] = {
        {.level = qelt::Level{10}},
        {.level = qelt::Level{-2}},
        {.strategy = qelt::Strategy{3}},
        {.block_size = SMALL_BLOCK - 1},
        {.block_size = qelt::parallel_max_block_size + 1},
        {.threads = qelt::parallel_max_threads + 1},
    };
    for (const auto &options : wrong) {
        try {
            qelt::ParallelWriter writer([](std::span<const std::byte>) {}, options);
            ADD_FAILURE() << "accepted";
        } catch (const qelt::Error &e) {
            EXPECT_EQ(e.code(), RESULT_STREAM_ERROR);
        }
    }
    qelt::ParallelWriter writer([](std::span<const std::byte>) {}, {});
    EXPECT_THROW(writer.commit(qelt::parallel_default_block_size + 1), qelt::Error);
    writer.finish();
    EXPECT_THROW(writer.write(as_span(bytes{1})), qelt::Error);
}

}  // namespace
