// parallel_reader_test.cpp: the parallel gzip reader against single-threaded
// decoding: files of the peers and of our own writers, inputs built to be
// hard for a reader that starts where blocks seem to begin, and damaged
// files.  Small chunk sizes make many chunks out of small inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "parallel_reader_support.h"
#include "qelt.hpp"

using namespace qelt_test;

namespace {

// Text, a binary stretch and a long run in one input, so that one file has
// dynamic, stored and fixed blocks.
const bytes &mixed_sample() {
    static const bytes sample = [] {
        bytes text = corpus_sample("man.txt", 1500000);
        if (text.empty()) text = text_like(1500000);
        return concatenated(
            {text, random_bytes(70000, 3), run_of(50000, 'a'), text_like(300000, 5)});
    }();
    return sample;
}

// A gzip member from the library's compressor: `flush_every` > 0 ends a
// block every so many input bytes.
bytes our_gzip(const bytes &data, int level, int strategy = STRATEGY_DEFAULT,
               size_t flush_every = 0, int flush = FLUSH_SYNC) {
    codec_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, METHOD_DEFLATE, -15, 8, strategy), RESULT_OK);
    bytes raw(data.size() + data.size() / 2 + 1024 +
              (flush_every ? data.size() / flush_every * 8 : 0));
    s.output_next = raw.data();
    s.output_available = static_cast<uint32_t>(raw.size());
    size_t step = flush_every ? flush_every : data.size();
    for (size_t at = 0; at < data.size() || at == 0;) {
        size_t n = std::min(step, data.size() - at);
        s.input_next = data.data() + at;
        s.input_available = static_cast<uint32_t>(n);
        at += n;
        bool last = at >= data.size();
        int r = deflate(&s, last ? FLUSH_FINISH : (flush_every ? flush : FLUSH_NONE));
        EXPECT_TRUE(r == RESULT_OK || r == RESULT_STREAM_END) << r;
        if (last) break;
    }
    raw.resize(s.output_total);
    deflateEnd(&s);
    return gzip_member(raw, data);
}

bytes peer_gzip(const std::vector<std::string> &command, const bytes &data) {
    run_result r = run_program(command, data);
    EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
    return r.out;
}

struct writer_case {
    const char *name;
    std::vector<std::string> command;  // empty: the library's own compressor
};

const std::vector<writer_case> &peer_writers() {
    static const std::vector<writer_case> cases = {
        {"gzip -1", {"gzip", "-1", "-c"}},
        {"gzip -6", {"gzip", "-6", "-c"}},
        {"gzip -9", {"gzip", "-9", "-c"}},
        {"libdeflate-gzip -1", {"libdeflate-gzip", "-1", "-c"}},
        {"libdeflate-gzip -6", {"libdeflate-gzip", "-6", "-c"}},
        {"libdeflate-gzip -12", {"libdeflate-gzip", "-12", "-c"}},
        {"igzip -0", {"igzip", "-0", "-c"}},
        {"igzip -3", {"igzip", "-3", "-c"}},
        {"7zz", {"7zz", "a", "-tgzip", "-si", "-so", "-an"}},
        {"busybox gzip", {"busybox", "gzip", "-c"}},
        {"qelt", {QELT_TOOL, "-c", "-p", "1"}},
        {"qelt -p 4", {QELT_TOOL, "-c", "-p", "4", "-b", "64"}},
    };
    return cases;
}

// Every peer's file, read with chunks small enough that the input makes
// dozens of them, decodes to the single-threaded bytes.
TEST(ParallelReader, MatchesSingleThreadedOnEveryWritersFiles) {
    std::string missing;
    for (const writer_case &w : peer_writers()) {
        if (!have_tool(w.command[0]) && w.command[0] != QELT_TOOL) {
            missing += std::string(" ") + w.name;
            continue;
        }
        bytes gz = peer_gzip(w.command, mixed_sample());
        ASSERT_FALSE(gz.empty()) << w.name;
        for (size_t chunk : {size_t{32768}, size_t{131072}}) {
            parallel_outcome p = expect_prefix_of_serial(gz, 4, chunk, w.name);
            EXPECT_TRUE(p.result.finished) << w.name;
        }
    }
    if (!missing.empty()) GTEST_SKIP() << "writers not installed:" << missing;
}

struct hard_case {
    const char *name;
    bytes gz;
};

std::vector<hard_case> hard_inputs() {
    bytes text = text_like(300000, 7);
    bytes random = random_bytes(300000, 9);
    std::vector<hard_case> cases;
    cases.push_back({"all literals", our_gzip(text, 6, STRATEGY_HUFFMAN_ONLY)});
    cases.push_back({"runs of 258 at distance 1", our_gzip(run_of(2000000, 'x'), 9)});
    cases.push_back({"stored blocks", our_gzip(text, 0)});
    cases.push_back({"random bytes", our_gzip(random, 6)});
    cases.push_back({"a block every 7 bytes",
                     our_gzip(bytes(text.begin(), text.begin() + 60000), 6, STRATEGY_DEFAULT, 7)});
    cases.push_back(
        {"full flushes every 3000 bytes", our_gzip(text, 6, STRATEGY_DEFAULT, 3000, FLUSH_FULL)});
    cases.push_back({"a member of 0 bytes", our_gzip({}, 6)});
    bytes members;
    for (int i = 0; i < 60; ++i) {
        bytes m =
            our_gzip(text_like(static_cast<size_t>(i) * 997, static_cast<uint32_t>(i)), i % 10);
        members.insert(members.end(), m.begin(), m.end());
    }
    cases.push_back({"60 members, some empty", members});
    // FEXTRA, FNAME and FCOMMENT in the second member's header.
    bytes named = our_gzip(text, 9);
    named[3] = 4 | 8 | 16;
    bytes fields = {5, 0, 'e', 'x', 't', 'r', 'a', 'n', 'a', 'm', 'e', 0, 'c', 'o', 'm', 0};
    named.insert(named.begin() + 10, fields.begin(), fields.end());
    cases.push_back(
        {"headers with extra, name and comment", concatenated({our_gzip(text, 1), named})});
    cases.push_back(
        {"members of 0 bytes between others",
         concatenated({our_gzip(text, 6), our_gzip({}, 6), our_gzip({}, 1), our_gzip(random, 1)})});
    return cases;
}

TEST(ParallelReader, MatchesSingleThreadedOnHardInputs) {
    for (const hard_case &c : hard_inputs()) {
        for (size_t chunk : {size_t{1000}, size_t{16384}}) {
            for (unsigned threads : {2u, 5u}) {
                parallel_outcome p = expect_prefix_of_serial(c.gz, threads, chunk, c.name);
                EXPECT_TRUE(p.result.finished) << c.name;
            }
        }
    }
}

// Stored data that itself holds compressed streams (a tar of .gz files):
// member headers and plausible block headers everywhere, none of them true.
TEST(ParallelReader, FalseStartsEverywhereStillDecodeRight) {
    bytes inner;
    for (uint32_t i = 0; i < 40; ++i) {
        bytes m = our_gzip(text_like(20000 + i * 100, i), static_cast<int>(1 + i % 9));
        inner.insert(inner.end(), m.begin(), m.end());
    }
    bytes gz = our_gzip(inner, 0);
    for (size_t chunk : {size_t{700}, size_t{5000}}) {
        parallel_outcome p = expect_prefix_of_serial(gz, 4, chunk, "stored .gz files");
        EXPECT_TRUE(p.result.finished);
    }
    // Compressed around them again, the streams inside are dynamic blocks'
    // literals: the false starts now lie inside true blocks.
    gz = our_gzip(inner, 1);
    parallel_outcome p = expect_prefix_of_serial(gz, 4, 2000, "deflated .gz files");
    EXPECT_TRUE(p.result.finished);
}

// Damage at many places (a fixed seed): whatever the parallel reader
// delivers is what the single-threaded path delivers before it, and it
// stops at a member the single-threaded path reaches.
TEST(ParallelReader, DamagedFilesStopWhereTheSingleThreadedPathCanGoOn) {
    bytes text = corpus_sample("book.html", 200000);
    if (text.empty()) text = text_like(200000, 11);
    bytes gz = concatenated({our_gzip(text, 6), our_gzip(text_like(50000, 2), 9)});
    std::mt19937 random(20261230);
    enum kind { flip, truncate, trail };
    for (kind k : {flip, truncate, trail}) {
        for (int n = 0; n < 120; ++n) {
            bytes damaged = gz;
            size_t at = random() % gz.size();
            std::string what;
            if (k == flip) {
                damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                what = "bit flipped in byte " + std::to_string(at);
            } else if (k == truncate) {
                damaged.resize(at);
                what = "cut to " + std::to_string(at) + " bytes";
            } else {
                bytes tail = n % 3 == 0 ? bytes(1 + at % 40, 0) : random_bytes(1 + at % 40, at);
                if (n % 5 == 0) tail[0] = 0x1f;
                damaged.insert(damaged.end(), tail.begin(), tail.end());
                what = std::to_string(tail.size()) + " bytes appended";
            }
            expect_prefix_of_serial(damaged, 3, 4096, what);
            if (HasFatalFailure()) return;
        }
    }
}

// A block that copies from before its member's first byte (data written
// with a preset dictionary) is damage, also when the block starts a chunk
// whose history the reader fills in later.
TEST(ParallelReader, CopyFromBeforeTheMemberIsDamage) {
    bytes dictionary = text_like(20000, 21);
    bytes data = concatenated({random_bytes(300, 2), dictionary});
    // A wrapped stream takes the dictionary; its header (with the
    // dictionary's identifier, 6 bytes) and trailer come off afterwards.
    codec_stream s{};
    ASSERT_EQ(deflateInit2(&s, 6, METHOD_DEFLATE, 15, 8, STRATEGY_DEFAULT), RESULT_OK);
    ASSERT_EQ(deflateSetDictionary(&s, dictionary.data(), static_cast<uint32_t>(dictionary.size())),
              RESULT_OK);
    bytes raw(data.size() + 1024);
    s.output_next = raw.data();
    s.output_available = static_cast<uint32_t>(raw.size());
    s.input_next = data.data();
    s.input_available = 300;
    ASSERT_EQ(deflate(&s, FLUSH_SYNC), RESULT_OK);
    s.input_available = static_cast<uint32_t>(data.size() - 300);
    ASSERT_EQ(deflate(&s, FLUSH_FINISH), RESULT_STREAM_END);
    raw.resize(s.output_total - 4);
    raw.erase(raw.begin(), raw.begin() + 6);
    deflateEnd(&s);
    bytes gz = gzip_member(raw, data);
    for (size_t chunk : {size_t{100}, size_t{256}, size_t{400}}) {
        parallel_outcome p = expect_prefix_of_serial(gz, 3, chunk, "copies into a dictionary");
        EXPECT_FALSE(p.result.finished);
    }
}

// A file the workers cannot help with (fixed blocks only, no block start
// the search takes; or stored blocks, which the single-threaded path copies
// straight through; or runs, which expand beyond what a piece of work holds)
// is left to the single-threaded path after a few chunks;
// one they can help with is read to its end.
TEST(ParallelReader, YieldsWhereTheWorkersCannotHelp) {
    bytes text = text_like(2000000, 13);
    bytes fixed_blocks = our_gzip(text, 6, STRATEGY_DEFAULT, 40, FLUSH_PARTIAL);
    parallel_outcome p = read_parallel(fixed_blocks, 4, 2048, true);
    check_prefix_of_serial(fixed_blocks, p);
    EXPECT_TRUE(p.result.yielded);
    EXPECT_FALSE(p.result.finished);
    EXPECT_LT(p.result.resume_skip, text.size() / 4);

    bytes stored_blocks = our_gzip(random_bytes(400000, 14), 6);
    p = read_parallel(stored_blocks, 4, 40000, true);
    check_prefix_of_serial(stored_blocks, p);
    EXPECT_TRUE(p.result.yielded);

    bytes runs = our_gzip(run_of(3000000, 'r'), 9);
    p = read_parallel(runs, 4, 1000, true);
    check_prefix_of_serial(runs, p);
    EXPECT_TRUE(p.result.yielded);

    bytes dynamic_blocks = our_gzip(text, 6);
    p = read_parallel(dynamic_blocks, 4, 40000, true);
    EXPECT_TRUE(p.result.finished);
    EXPECT_FALSE(p.result.yielded);
}

TEST(ParallelReader, SinkRefusalStopsDelivery) {
    bytes gz = our_gzip(mixed_sample(), 6);
    size_t calls = 0;
    qelt::ParallelReadOptions options;
    options.threads = 4;
    options.chunk_size = 4096;
    options.yield_when_serial = false;
    qelt::ParallelReadResult r = qelt::parallel_read_members(
        std::as_bytes(std::span<const uint8_t>(gz)),
        [&](const std::byte *, size_t) { return ++calls < 3; }, options);
    EXPECT_TRUE(r.sink_failed);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(calls, 3u);
}

// Reads that share one storage take up each other's buffers: one kept from
// a read with smaller chunks must not serve a read with larger ones, and a
// read stopped by damage gives its buffers back as well.
TEST(ParallelReader, ReadsSharingStorageDecodeAsAlone) {
    bytes gz = our_gzip(mixed_sample(), 6);
    bytes damaged = gz;
    damaged[damaged.size() / 2] ^= 0x10;
    qelt::ParallelReadStorage storage;
    struct step {
        const bytes *file;
        size_t chunk;
    };
    for (step s : {step{&gz, 4096}, step{&gz, 65536}, step{&damaged, 65536}, step{&gz, 2000},
                   step{&gz, 300000}}) {
        SCOPED_TRACE(std::to_string(s.chunk) + (s.file == &damaged ? ", damaged" : ""));
        parallel_outcome o;
        qelt::ParallelReadOptions options;
        options.threads = 4;
        options.chunk_size = s.chunk;
        options.yield_when_serial = false;
        options.storage = &storage;
        o.result = qelt::parallel_read_members(
            std::as_bytes(std::span<const uint8_t>(*s.file)),
            [&](const std::byte *data, size_t length) {
                const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
                o.out.insert(o.out.end(), p, p + length);
                return true;
            },
            options);
        check_prefix_of_serial(*s.file, o);
        EXPECT_EQ(o.result.finished, s.file == &gz);
    }
}

// The whole-file call: the parallel reader, then single-threaded decoding
// for what it leaves (here: a member with a header CRC, and the rest).
TEST(ParallelReader, WholeFileCallDecodesEveryMemberAndReportsDamage) {
    bytes text = text_like(300000, 17);
    bytes plain = our_gzip(text, 6);
    bytes with_header_crc = plain;
    with_header_crc[3] |= 2;  // FHCRC: two bytes after the fixed header
    with_header_crc.insert(with_header_crc.begin() + 10, {0x12, 0x34});
    bytes file = concatenated({plain, with_header_crc, plain, bytes{'x', 'y'}});
    bytes expected = concatenated({text, text, text});
    qelt::ParallelReadOptions options;
    options.threads = 3;
    options.chunk_size = 8192;
    std::vector<std::byte> out =
        qelt::parallel_decompress(std::as_bytes(std::span<const uint8_t>(file)), options);
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(
        std::equal(out.begin(), out.end(), reinterpret_cast<const std::byte *>(expected.data())));

    bytes flipped = plain;
    flipped[plain.size() / 2] ^= 0x04;
    bytes wrong_crc = plain;
    wrong_crc[plain.size() - 8] ^= 1;
    for (const bytes &damaged : {flipped, wrong_crc, bytes(plain.begin(), plain.end() - 3),
                                 bytes(plain.begin(), plain.begin() + plain.size() / 2), text}) {
        try {
            qelt::parallel_decompress(std::as_bytes(std::span<const uint8_t>(damaged)), options);
            ADD_FAILURE() << "no error for damaged data of " << damaged.size() << " bytes";
        } catch (const qelt::Error &e) {
            EXPECT_EQ(e.code(), RESULT_DATA_ERROR);
        }
    }
}

// Read as a stream that arrives in pieces, with a buffer of a few chunks:
// the hard inputs, and the inputs on which the reader gives way to the
// single-threaded decoder, which then goes on inside a member (at a block
// boundary at any bit, or a stored block's length) with the history the
// reader holds, without going back in the stream.
TEST(ParallelReader, StreamsDecodeAsSingleThreaded) {
    std::vector<hard_case> cases = hard_inputs();
    bytes text = text_like(600000, 13);
    cases.push_back({"fixed blocks (the reader gives way)",
                     our_gzip(text, 6, STRATEGY_DEFAULT, 40, FLUSH_PARTIAL)});
    cases.push_back(
        {"stored blocks (the reader gives way)", our_gzip(random_bytes(300000, 14), 6)});
    cases.push_back({"text, then stored blocks in the same member",
                     our_gzip(concatenated({text, random_bytes(200000, 15)}), 6)});
    cases.push_back({"mixed", our_gzip(mixed_sample(), 6)});
    for (const hard_case &c : cases) {
        bytes expected = walk_members(c.gz).out;
        for (size_t chunk : {size_t{1000}, size_t{16384}}) {
            for (bool yield : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk) +
                             (yield ? ", giving way" : ""));
                bytes out;
                try {
                    out = decompress_as_stream(c.gz, 3, chunk, 7000, yield);
                } catch (const qelt::Error &e) {
                    ADD_FAILURE() << e.what();
                }
                EXPECT_EQ(out.size(), expected.size());
                EXPECT_TRUE(out == expected);
            }
        }
    }
}

// Damaged streams: the same bytes as the whole-file call, or the same error.
TEST(ParallelReader, DamagedStreamsFailAsWholeFiles) {
    bytes text = corpus_sample("book.html", 200000);
    if (text.empty()) text = text_like(200000, 11);
    bytes gz = concatenated(
        {our_gzip(text, 6), our_gzip(random_bytes(30000, 3), 6), our_gzip(text_like(50000, 2), 9)});
    std::mt19937 random(1231);
    for (int n = 0; n < 90; ++n) {
        bytes damaged = gz;
        size_t at = random() % gz.size();
        if (n % 3 == 0) {
            damaged.resize(at);
        } else {
            damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        SCOPED_TRACE((n % 3 == 0 ? "cut to " : "bit flipped in byte ") + std::to_string(at));
        qelt::ParallelReadOptions options;
        options.threads = 3;
        options.chunk_size = 4096;
        int whole = RESULT_OK, stream = RESULT_OK;
        bytes whole_out, stream_out;
        try {
            std::vector<std::byte> out = qelt::parallel_decompress(
                std::as_bytes(std::span<const uint8_t>(damaged)), options);
            whole_out.assign(reinterpret_cast<const uint8_t *>(out.data()),
                             reinterpret_cast<const uint8_t *>(out.data()) + out.size());
        } catch (const qelt::Error &e) {
            whole = e.code();
        }
        try {
            stream_out = decompress_as_stream(damaged, 3, 4096, 5000, n % 2 == 0);
        } catch (const qelt::Error &e) {
            stream = e.code();
        }
        EXPECT_EQ(stream, whole);
        EXPECT_TRUE(stream_out == whole_out);
    }
}

// A stream whose writer sends nothing more but never ends it: a read that
// stops at damage returns all the same, the single-threaded decoder's part
// in hand, and leaves the stream where it stopped reading.
TEST(ParallelReader, StreamThatStopsAtDamageDoesNotWaitForTheWriter) {
    bytes gz = our_gzip(text_like(400000, 19), 6);
    gz[gz.size() / 2] ^= 0x08;
    size_t at = 0;
    qelt::ParallelReadOptions options;
    options.threads = 3;
    options.chunk_size = 8192;
    qelt::ParallelReadResult r = qelt::parallel_read_stream(
        [&](std::byte *buffer, size_t capacity) -> long {
            size_t n = std::min(capacity, gz.size() - at);
            if (n == 0) return qelt::PARALLEL_SOURCE_NOTHING_YET;
            std::memcpy(buffer, gz.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        [](const std::byte *, size_t) { return true; }, options);
    EXPECT_FALSE(r.finished);
    EXPECT_FALSE(r.stream_ended);
    EXPECT_EQ(r.stream_read, gz.size());
    EXPECT_FALSE(r.resume_input.empty());
}

TEST(ParallelReader, InputsThatAreNotGzipAreLeftWhole) {
    for (const bytes &input : {bytes{}, bytes{0x1f}, random_bytes(5000, 4), bytes(100, 0)}) {
        parallel_outcome p = read_parallel(input, 3, 512);
        EXPECT_FALSE(p.result.finished);
        EXPECT_EQ(p.result.resume_offset, 0u);
        EXPECT_EQ(p.result.resume_skip, 0u);
        EXPECT_TRUE(p.out.empty());
    }
}

}  // namespace
