// threads_test.cpp: many threads making their first calls into the library at
// the same moment, so that the process-wide tables built on first use (fixed
// codes of both engines, checksum tables and fast-path choices) are built
// while others already want them; every thread's output must be right.
// scripts/tsan.sh runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "test_support.h"

using qelt_test::bytes;

namespace {

constexpr int thread_count = 12;
constexpr size_t large_size = 30000;

// "hello, hello, hello, world" as one fixed-code block (raw): decoding it
// needs the decompressor's fixed tables.
constexpr uint8_t fixed_block[] = {0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0xD7, 0x51, 0x40,
                                   0xA5, 0xCA, 0xF3, 0x8B, 0x72, 0x52, 0x00};
constexpr char fixed_block_text[] = "hello, hello, hello, world";

struct thread_report {
    bool fixed_decoded = false;
    bool stream_round_trip = false;
    bool one_shot_round_trip = false;
    bool gzip_round_trip = false;
    bool checksums = false;
};

bytes deflate_all(const bytes &data, int level, int window_bits) {
    codec_stream s{};
    if (deflateInit2(&s, level, METHOD_DEFLATE, window_bits, 8, STRATEGY_DEFAULT) != RESULT_OK)
        return {};
    bytes out(data.size() + data.size() / 8 + 64);
    s.input_next = data.data();
    s.input_available = static_cast<uint32_t>(data.size());
    s.output_next = out.data();
    s.output_available = static_cast<uint32_t>(out.size());
    int r = deflate(&s, FLUSH_FINISH);
    out.resize(s.output_total);
    if (deflateEnd(&s) != RESULT_OK || r != RESULT_STREAM_END) return {};
    return out;
}

bytes inflate_all(const uint8_t *data, size_t size, int window_bits, size_t expected) {
    codec_stream s{};
    if (inflateInit2(&s, window_bits) != RESULT_OK) return {};
    bytes out(expected + 1);
    s.input_next = data;
    s.input_available = static_cast<uint32_t>(size);
    s.output_next = out.data();
    s.output_available = static_cast<uint32_t>(out.size());
    int r = inflate(&s, FLUSH_NONE);
    out.resize(s.output_total);
    if (inflateEnd(&s) != RESULT_OK || r != RESULT_STREAM_END) return {};
    return out;
}

// A thread's whole first contact with the library, started by the barrier.
void first_contact(int index, std::barrier<> &start, const std::string &dir,
                   thread_report &report) {
    // Short inputs get fixed-code blocks, longer ones dynamic; the levels
    // spread the threads over the stored, greedy and lazy routines.
    const bytes small = qelt_test::text_like(60 + index, index);
    const bytes large = qelt_test::text_like(large_size, 100 + index);
    const int level = index % 10;
    start.arrive_and_wait();

    uint32_t crc = crc32(crc32(0, nullptr, 0), large.data(), static_cast<uint32_t>(large.size()));
    uint32_t adler =
        adler32(adler32(0, nullptr, 0), large.data(), static_cast<uint32_t>(large.size()));

    bytes text = inflate_all(fixed_block, sizeof fixed_block, -15, sizeof fixed_block_text - 1);
    report.fixed_decoded =
        text == bytes(fixed_block_text, fixed_block_text + sizeof fixed_block_text - 1);

    bool ok = true;
    for (const bytes *data : {&small, &large}) {
        bytes packed = deflate_all(*data, level, index % 2 ? -15 : 15);
        ok = ok && !packed.empty() &&
             inflate_all(packed.data(), packed.size(), index % 2 ? -15 : 15, data->size()) == *data;
    }
    report.stream_round_trip = ok;

    bytes packed(large_size + 1024);
    uint32_t packed_length = static_cast<uint32_t>(packed.size());
    bytes back(large_size);
    uint32_t back_length = static_cast<uint32_t>(back.size());
    report.one_shot_round_trip =
        compress(packed.data(), &packed_length, large.data(),
                 static_cast<uint32_t>(large.size())) == RESULT_OK &&
        uncompress(back.data(), &back_length, packed.data(), packed_length) == RESULT_OK &&
        back == large;

    const std::string path = dir + "/thread" + std::to_string(index) + ".gz";
    bool gz = false;
    if (gzip_file *out = gzopen(path.c_str(), "wb")) {
        gz = gzwrite(out, small.data(), static_cast<uint32_t>(small.size())) ==
             static_cast<int>(small.size());
        gz = gzclose(out) == RESULT_OK && gz;
    }
    if (gzip_file *in = gzopen(path.c_str(), "rb")) {
        bytes read(small.size() + 8);
        int got = gzread(in, read.data(), static_cast<uint32_t>(read.size()));
        read.resize(got > 0 ? static_cast<size_t>(got) : size_t{0});
        gz = gzclose(in) == RESULT_OK && gz && read == small;
    } else {
        gz = false;
    }
    report.gzip_round_trip = gz;

    report.checksums =
        crc == crc32(crc32(0, nullptr, 0), large.data(), static_cast<uint32_t>(large.size())) &&
        adler == adler32(adler32(0, nullptr, 0), large.data(), static_cast<uint32_t>(large.size()));
}

// Must stay the only test that runs in its process for the race to be a
// first use; ctest runs each case in a process of its own.
TEST(Threads, FirstStreamsAtOnce) {
    qelt_test::temp_dir dir;
    std::barrier<> start(thread_count);
    std::vector<thread_report> reports(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i)
        threads.emplace_back(first_contact, i, std::ref(start), std::cref(dir.path),
                             std::ref(reports[i]));
    for (auto &t : threads) t.join();
    for (int i = 0; i < thread_count; ++i) {
        EXPECT_TRUE(reports[i].fixed_decoded) << "thread " << i;
        EXPECT_TRUE(reports[i].stream_round_trip) << "thread " << i;
        EXPECT_TRUE(reports[i].one_shot_round_trip) << "thread " << i;
        EXPECT_TRUE(reports[i].gzip_round_trip) << "thread " << i;
        EXPECT_TRUE(reports[i].checksums) << "thread " << i;
    }
}

// The first use happens once per process: run the race again in fresh
// processes, each of which must pass (and, under ThreadSanitizer, report
// nothing).
TEST(Threads, FirstStreamsAtOnceInFreshProcesses) {
    for (int run = 0; run < 6; ++run) {
        auto result =
            qelt_test::run_program({"/proc/self/exe", "--gtest_filter=Threads.FirstStreamsAtOnce"});
        ASSERT_EQ(result.status, 0)
            << "run " << run << "\n"
            << std::string(result.out.begin(), result.out.end()) << result.err;
    }
}

}  // namespace
