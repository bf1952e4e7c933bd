// alloc_failure_test.cpp: the library's memory through the stream hooks and
// the C allocator: what each engine obtains and when, every allocation
// refused in turn, through the stream hooks (engines) and through a
// link-time wrapper of the C allocator (the gzip layer's own records): each
// refusal is reported, nothing leaks or is released twice, and a
// decompressor that was refused memory goes on from where it was.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "compressor/deflate.h"
#include "deflate_support.h"
#include "inflate_support.h"
#include "robust_support.h"
#include "test_support.h"

using qelt_robust::alloc_budget;
using qelt_test::bytes;
using qelt_test::deflate_bytes;

// The test program is linked with --wrap for malloc, calloc and free (see
// tests/alloc_failure.cmake), which diverts the calls made by the library's
// objects, and by this file, to the functions below; the C library's own
// calls (inside fopen, say) are not diverted.
extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void __real_free(void *block);
}

namespace {

// While armed, numbers the allocations, refuses the chosen one and records
// the blocks handed out, so that a sweep can tell what is still held.
struct c_allocator {
    bool armed = false;
    long fail_at = -1;
    long count = 0;
    long refused = 0;
    std::array<void *, 256> held{};

    void arm(long fail) {
        armed = true;
        fail_at = fail;
        count = 0;
        refused = 0;
    }
    void disarm() { armed = false; }
    size_t live() const {
        size_t n = 0;
        for (void *p : held) n += p != nullptr;
        return n;
    }
    bool refuse() {
        if (!armed) return false;
        if (count++ != fail_at) return false;
        ++refused;
        return true;
    }
    void note(void *block) {
        if (block == nullptr) return;
        for (void *&p : held)
            if (p == nullptr) {
                p = block;
                return;
            }
    }
    void forget(void *block) {
        for (void *&p : held)
            if (p == block && block != nullptr) p = nullptr;
    }
};

c_allocator c_heap;

}  // namespace

extern "C" {
void *__wrap_malloc(size_t size) {
    if (c_heap.refuse()) return nullptr;
    void *block = __real_malloc(size);
    if (c_heap.armed) c_heap.note(block);
    return block;
}
void *__wrap_calloc(size_t count, size_t size) {
    if (c_heap.refuse()) return nullptr;
    void *block = __real_calloc(count, size);
    if (c_heap.armed) c_heap.note(block);
    return block;
}
void __wrap_free(void *block) {
    c_heap.forget(block);
    __real_free(block);
}
}

namespace {

// The size of each sweep, for the record.
void note_sweep(const std::string &what, long allocations) {
    std::printf("[  sweep   ] %s: %ld allocations refused in turn\n", what.c_str(), allocations);
}

// Text over many short blocks: memory level 1 ends a block every 128 symbols,
// so decoding builds dynamic tables again and again.
const bytes &many_blocks_input() {
    static const bytes data = [] {
        bytes d = qelt_test::text_like(40000, 7);
        bytes r = qelt_test::random_bytes(3000, 9);
        d.insert(d.begin() + 20000, r.begin(), r.end());
        return d;
    }();
    return data;
}

struct deflate_setting {
    int level, window_bits, memory_level, strategy;
};

constexpr deflate_setting deflate_settings[] = {{6, 15, 8, STRATEGY_DEFAULT},
                                                {0, 8, 1, STRATEGY_DEFAULT},
                                                {1, -9, 9, STRATEGY_FILTERED},
                                                {9, -15, 1, STRATEGY_HUFFMAN_ONLY},
                                                {LEVEL_DEFAULT, 12, 4, STRATEGY_DEFAULT}};

// Refusing allocation n (alone, or n and every later one) makes deflateInit2_
// fail cleanly, for every n until it succeeds.
TEST(AllocationFailure, CompressorInitRefusedAtEveryAllocation) {
    for (const auto &setting : deflate_settings)
        for (bool onwards : {false, true}) {
            long n = 0;
            for (;; ++n) {
                alloc_budget budget;
                budget.fail_at = n;
                budget.fail_onwards = onwards;
                codec_stream s{};
                budget.install(s);
                int r = deflateInit2(&s, setting.level, METHOD_DEFLATE, setting.window_bits,
                                     setting.memory_level, setting.strategy);
                if (budget.refused == 0) {
                    ASSERT_EQ(r, RESULT_OK);
                    // A raw stream is busy from the start, so ending it unfinished says so.
                    EXPECT_EQ(deflateEnd(&s),
                              setting.window_bits < 0 ? RESULT_DATA_ERROR : RESULT_OK);
                    EXPECT_EQ(budget.live, 0);
                    break;
                }
                EXPECT_EQ(r, RESULT_MEMORY_ERROR) << "allocation " << n;
                EXPECT_EQ(s.internal, nullptr) << "allocation " << n;
                EXPECT_EQ(budget.live, 0) << "allocation " << n << " leaked";
                EXPECT_EQ(budget.bad_releases, 0) << "allocation " << n;
                // The record refused: no message; one of its buffers: the text.
                if (n == 0) {
                    EXPECT_EQ(s.message, nullptr);
                } else {
                    EXPECT_STREQ(s.message, "insufficient memory") << "allocation " << n;
                }
                ASSERT_LT(n, 64);
            }
            // The record and the one block of its buffers.
            EXPECT_EQ(n, 2) << "level " << setting.level;
            note_sweep("deflateInit2_ level " + std::to_string(setting.level) + " window bits " +
                           std::to_string(setting.window_bits) + " memory level " +
                           std::to_string(setting.memory_level) + (onwards ? ", onwards" : ""),
                       n);
        }
}

// What the compressor obtains at initialisation: its record and one block
// for the buffers its window, memory level and level call for, byte for byte.
TEST(AllocationFailure, CompressorTakesItsRecordAndBuffersAtInit) {
    for (int level : {6, 7, 8, 9})
        for (int window_bits : {8, 9, 12, 15})
            for (int memory_level : {1, 5, 8, 9}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " window bits "
                                                << window_bits << " memory level " << memory_level);
                alloc_budget budget;
                codec_stream s{};
                budget.install(s);
                ASSERT_EQ(deflateInit2(&s, level, METHOD_DEFLATE, window_bits, memory_level, 0),
                          RESULT_OK);
                int working_bits = window_bits < 9 ? 9 : window_bits;
                // Window, links, second and third links, 2 + 2 + 2 + 2 bytes a
                // position, and at levels 7 to 9 fourth links, 2 more; heads and
                // pending output, 2 + 4 bytes; symbols 3 bytes each.
                size_t per_position = level >= 7 ? 10 : 8;
                size_t expected = sizeof(qelt::engine::compressor_state) +
                                  per_position * (size_t(1) << working_bits) +
                                  (size_t(1) << (memory_level + 9)) +
                                  3 * (size_t(1) << (memory_level + 6));
                EXPECT_EQ(budget.requested_bytes, expected);
                // The record and one block for all of its buffers.
                EXPECT_EQ(budget.count, 2);
                EXPECT_EQ(s.message, nullptr);
                EXPECT_EQ(deflateEnd(&s), RESULT_OK);
                EXPECT_EQ(budget.live, 0);
                EXPECT_EQ(budget.bad_releases, 0);
            }
}

// The compressor takes all its memory at initialisation: with every later
// allocation refused it still compresses in pieces, resets and changes its
// parameters.
TEST(AllocationFailure, CompressorNeedsNothingAfterInit) {
    const bytes &data = many_blocks_input();
    for (const auto &setting : deflate_settings) {
        alloc_budget budget;
        codec_stream s{};
        budget.install(s);
        ASSERT_EQ(deflateInit2(&s, setting.level, METHOD_DEFLATE, setting.window_bits,
                               setting.memory_level, setting.strategy),
                  RESULT_OK);
        budget.fail_at = budget.count;
        budget.fail_onwards = true;
        for (int round = 0; round < 2; ++round) {
            bytes out(data.size() + data.size() / 8 + 256);
            s.input_next = data.data();
            s.output_next = out.data();
            size_t given = 0;
            int r = RESULT_OK;
            for (int call = 0; r != RESULT_STREAM_END; ++call) {
                size_t piece = std::min<size_t>(4093, data.size() - given);
                s.input_available = static_cast<uint32_t>(piece);
                s.output_available = static_cast<uint32_t>(out.size() - s.output_total);
                given += piece;
                r = deflate(&s, given == data.size() ? FLUSH_FINISH
                                : call % 3 == 1      ? FLUSH_FULL
                                                     : FLUSH_NONE);
                ASSERT_TRUE(r == RESULT_OK || r == RESULT_STREAM_END) << r;
                ASSERT_LT(call, 1000);
            }
            out.resize(s.output_total);
            // Judged by the tests' own independent reader.
            qelt_test::stream_walk walk =
                qelt_test::walk_deflate(setting.window_bits < 0 ? out : qelt_test::unwrap(out));
            EXPECT_TRUE(walk.ok) << walk.error;
            EXPECT_EQ(walk.data, data);
            EXPECT_EQ(deflateReset(&s), RESULT_OK);
            EXPECT_EQ(deflateParams(&s, 3, STRATEGY_FILTERED), RESULT_OK);
        }
        EXPECT_EQ(budget.refused, 0);
        deflateEnd(&s);
        EXPECT_EQ(budget.live, 0);
    }
}

TEST(AllocationFailure, DecompressorInitRefusedAtEveryAllocation) {
    for (int window_bits : {15, 8, -15, -8, 7})
        for (bool onwards : {false, true})
            for (long n = 0;; ++n) {
                alloc_budget budget;
                budget.fail_at = n;
                budget.fail_onwards = onwards;
                codec_stream s{};
                budget.install(s);
                int r = inflateInit2(&s, window_bits);
                if (budget.refused == 0) {
                    ASSERT_EQ(r, window_bits == 7 ? RESULT_STREAM_ERROR : RESULT_OK);
                    if (r == RESULT_OK) {
                        EXPECT_EQ(inflateEnd(&s), RESULT_OK);
                    }
                    EXPECT_EQ(budget.live, 0);
                    note_sweep("inflateInit2_ window bits " + std::to_string(window_bits) +
                                   (onwards ? ", onwards" : ""),
                               n);
                    break;
                }
                // A refused state record is reported even when the window
                // size is out of range too: the allocation comes first.
                EXPECT_EQ(r, RESULT_MEMORY_ERROR) << "allocation " << n;
                EXPECT_EQ(s.internal, nullptr);
                EXPECT_EQ(budget.live, 0) << "allocation " << n << " leaked";
                ASSERT_LT(n, 64);
            }
}

struct decode_run {
    bytes output;
    int result = RESULT_OK;
    long refusals_seen = 0;  // calls that answered RESULT_MEMORY_ERROR
    long allocations = 0;    // after the initialisation
    size_t peak_bytes = 0;
};

// Decodes `compressed` in pieces with allocation `fail_at` after the
// initialisation refused (and,
// when `refusals` > 1, that many allocations in a row from there on); after
// each RESULT_MEMORY_ERROR the same call is repeated, with no other change,
// until memory is there again.
decode_run decode_refusing(const bytes &compressed, size_t expected_size, int window_bits,
                           long fail_at, long refusals, size_t input_piece, size_t output_piece) {
    decode_run run;
    alloc_budget budget;
    codec_stream s{};
    budget.install(s);
    EXPECT_EQ(inflateInit2(&s, window_bits), RESULT_OK);
    const long after_init = budget.count;
    if (fail_at >= 0) budget.fail_at = after_init + fail_at;
    budget.fail_onwards = refusals > 1;
    run.output.resize(expected_size + 16);
    s.input_next = compressed.data();
    s.output_next = run.output.data();
    size_t given = 0;
    for (int call = 0; call < 100000; ++call) {
        if (s.input_available == 0 && given < compressed.size()) {
            size_t piece = std::min(input_piece, compressed.size() - given);
            s.input_available = static_cast<uint32_t>(piece);
            given += piece;
        }
        if (s.output_available == 0)
            s.output_available =
                static_cast<uint32_t>(std::min(output_piece, run.output.size() - s.output_total));
        const uint8_t *input_before = s.input_next;
        uint32_t output_before = s.output_total;
        int r = inflate(&s, FLUSH_NONE);
        if (r == RESULT_MEMORY_ERROR) {
            ++run.refusals_seen;
            // Refused memory costs no input and delivers nothing twice.
            EXPECT_GE(s.input_next, input_before);
            EXPECT_GE(s.output_total, output_before);
            if (budget.refused >= refusals) budget.relent();
            continue;
        }
        if (r != RESULT_OK) {
            run.result = r;
            break;
        }
    }
    run.output.resize(s.output_total);
    run.allocations = budget.count - after_init;
    run.peak_bytes = budget.peak_bytes;
    EXPECT_EQ(inflateEnd(&s), RESULT_OK);
    EXPECT_EQ(budget.live, 0);
    EXPECT_EQ(budget.bad_releases, 0);
    return run;
}

// Two dynamic blocks and a fixed one, written by hand.
bytes hand_made_stream(bytes *expected) {
    using namespace qelt_test;
    bit_writer w;
    bytes out;
    for (int block = 0; block < 2; ++block) {
        // 'a' to 'p', end-of-block and length symbols 257 to 271: 32 codes
        // of 5 bits; distance codes 0 to 2 of 1, 2 and 2 bits.
        std::vector<int> literal_lengths(286, 0), distance_lengths(30, 0);
        for (int i = 0; i < 16; ++i) literal_lengths['a' + i] = literal_lengths[256 + i] = 5;
        distance_lengths[0] = 1;
        distance_lengths[1] = distance_lengths[2] = 2;
        dynamic_header h;
        write_dynamic_lengths(w, literal_lengths, distance_lengths, false, &h);
        auto lc = canonical_codes(literal_lengths);
        auto dc = canonical_codes(distance_lengths);
        bytes part = text_like(300, 20 + block);
        for (uint8_t &b : part) b = static_cast<uint8_t>('a' + b % 16);
        for (uint8_t b : part) w.code(lc[b], 5);
        out.insert(out.end(), part.begin(), part.end());
        w.code(lc[257], 5).code(dc[2], 2);  // length 3, distance 3
        for (int i = 0; i < 3; ++i) out.push_back(out[out.size() - 3]);
        w.code(lc[256], 5);
    }
    const bytes end = {'e', 'n', 'd'};
    w.fixed_header(true).fixed_literals(end).fixed_symbol(256);
    out.insert(out.end(), end.begin(), end.end());
    *expected = out;
    return w.finish();
}

// Decoding allocates once, at the first dynamic block, and keeps that
// storage for every later block; refused (once or several times in a row),
// the stream still decodes to the right bytes once memory returns, and each
// refusal is reported once.
TEST(AllocationFailure, DecompressorRefusedMidStreamContinues) {
    const bytes &data = many_blocks_input();
    struct decode_case {
        bytes compressed, expected;
        int window_bits;
        size_t input_piece, output_piece;
        long refusals;
    };
    auto ours = [&](int window_bits, int memory_level) {
        return deflate_bytes(data, {6, window_bits, memory_level, STRATEGY_DEFAULT});
    };
    bytes hand_made_expected;
    bytes hand_made = hand_made_stream(&hand_made_expected);
    const decode_case cases[] = {{ours(15, 1), data, 15, 1000, 4096, 1},
                                 {ours(-15, 1), data, -15, 1 << 20, 1 << 20, 1},
                                 {ours(12, 2), data, 12, 97, 33, 3},
                                 {ours(-9, 9), data, -9, 5000, 700, 2},
                                 {hand_made, hand_made_expected, -15, 1 << 20, 1 << 20, 1}};
    for (const auto &c : cases) {
        decode_run clean = decode_refusing(c.compressed, c.expected.size(), c.window_bits, -1, 0,
                                           c.input_piece, c.output_piece);
        ASSERT_EQ(clean.result, RESULT_STREAM_END);
        ASSERT_EQ(clean.output, c.expected);
        // Several dynamic blocks, one allocation for all of them.
        ASSERT_EQ(clean.allocations, 1);
        note_sweep("decoding " + std::to_string(c.compressed.size()) + " bytes, window bits " +
                       std::to_string(c.window_bits),
                   clean.allocations);
        // Sample the allocations evenly when there are very many.
        long step = std::max<long>(1, clean.allocations / 200);
        for (long n = 0; n < clean.allocations; n += step) {
            decode_run run = decode_refusing(c.compressed, c.expected.size(), c.window_bits, n,
                                             c.refusals, c.input_piece, c.output_piece);
            ASSERT_EQ(run.result, RESULT_STREAM_END) << "allocation " << n;
            ASSERT_GE(run.refusals_seen, 1) << "allocation " << n;
            ASSERT_LE(run.refusals_seen, c.refusals) << "allocation " << n;
            ASSERT_EQ(run.output, c.expected) << "allocation " << n;
        }
    }
}

// Per-block storage held at a reset, a break or the end is released once.
TEST(AllocationFailure, DecompressorStorageReleasedOnResetBreakAndEnd) {
    bytes expected;
    bytes stream = hand_made_stream(&expected);
    for (size_t cut = 1; cut < stream.size(); cut += 7) {
        for (int ending = 0; ending < 3; ++ending) {
            alloc_budget budget;
            codec_stream z{};
            budget.install(z);
            ASSERT_EQ(inflateInit2(&z, -15), RESULT_OK);
            bytes out(expected.size());
            bytes damaged = stream;
            damaged[cut] ^= 0x5a;
            z.input_next = (ending == 1 ? damaged : stream).data();
            z.input_available =
                static_cast<uint32_t>(cut + (ending == 1 ? stream.size() - cut : 0));
            z.output_next = out.data();
            z.output_available = static_cast<uint32_t>(out.size());
            inflate(&z, FLUSH_NONE);
            if (ending == 0) {
                EXPECT_EQ(inflateReset(&z), RESULT_OK);
            } else if (ending == 2) {
                inflateSync(&z);
            }
            EXPECT_EQ(inflateEnd(&z), RESULT_OK);
            EXPECT_EQ(budget.live, 0) << cut << " " << ending;
            EXPECT_EQ(budget.bad_releases, 0) << cut << " " << ending;
        }
    }
}

// A decompressor left refused in the middle of a block can be reset or ended
// without leaking, and after the reset decodes the stream from the start;
// a reset keeps the block storage, so the next stream allocates nothing.
TEST(AllocationFailure, DecompressorRefusedThenResetOrEnded) {
    const bytes &data = many_blocks_input();
    bytes compressed = deflate_bytes(data, {6, 15, 1, STRATEGY_DEFAULT});
    for (bool reset : {false, true})
        for (long n : {0L}) {
            alloc_budget budget;
            codec_stream s{};
            budget.install(s);
            ASSERT_EQ(inflateInit2(&s, 15), RESULT_OK);
            budget.fail_at = budget.count + n;
            budget.fail_onwards = true;
            bytes out(data.size());
            // Offers the whole stream and all the output space again.
            const auto offer_all = [&] {
                s.input_next = compressed.data();
                s.input_available = static_cast<uint32_t>(compressed.size());
                s.output_next = out.data();
                s.output_available = static_cast<uint32_t>(out.size());
            };
            offer_all();
            int r = inflate(&s, FLUSH_NONE);
            ASSERT_EQ(r, RESULT_MEMORY_ERROR) << n;
            ASSERT_EQ(inflate(&s, FLUSH_NONE), RESULT_MEMORY_ERROR) << n;
            if (reset) {
                budget.relent();
                ASSERT_EQ(inflateReset(&s), RESULT_OK);
                offer_all();
                ASSERT_EQ(inflate(&s, FLUSH_NONE), RESULT_STREAM_END);
                EXPECT_EQ(out, data);
                const long allocations = budget.count;
                ASSERT_EQ(inflateReset(&s), RESULT_OK);
                offer_all();
                ASSERT_EQ(inflate(&s, FLUSH_NONE), RESULT_STREAM_END);
                EXPECT_EQ(budget.count, allocations);
            }
            EXPECT_EQ(inflateEnd(&s), RESULT_OK);
            EXPECT_EQ(budget.live, 0) << n;
        }
}

// The peak held by a decompressor of a dynamic block: the record, the window
// and one block's tables and code decoder.
TEST(AllocationFailure, DecompressorPeakMemory) {
    bytes compressed = deflate_bytes(many_blocks_input(), {6, 15, 8, STRATEGY_DEFAULT});
    decode_run run =
        decode_refusing(compressed, many_blocks_input().size(), 15, -1, 0, 1 << 20, 1 << 20);
    ASSERT_EQ(run.result, RESULT_STREAM_END);
    EXPECT_GT(run.peak_bytes, size_t{1} << 15);
    EXPECT_LT(run.peak_bytes, size_t{1} << 16) << "peak " << run.peak_bytes;
    RecordProperty("peak_bytes", std::to_string(run.peak_bytes));
}

// A gzip file of several dynamic blocks, written once for the tests below.
struct gzip_sample {
    qelt_test::temp_dir dir;
    bytes data;
    std::string path;
    gzip_sample() : path(dir.file("sample.gz")) {
        data = qelt_test::text_like(60000, 3);
        bytes noise = qelt_test::random_bytes(40000, 4);
        data.insert(data.begin() + 30000, noise.begin(), noise.end());
        gzip_file *f = gzopen(path.c_str(), "wb6");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(gzwrite(f, data.data(), static_cast<uint32_t>(data.size())),
                  static_cast<int>(data.size()));
        EXPECT_EQ(gzclose(f), RESULT_OK);
    }
};

// Reads what is left of `f` into `out`, calling again after a failure that
// is not final; returns the last result of gzread.
int read_rest(gzip_file *f, bytes &out) {
    static uint8_t buffer[16384];
    int got = 0;
    for (int call = 0; call < 10000; ++call) {
        got = gzread(f, buffer, sizeof buffer);
        if (got > 0) out.insert(out.end(), buffer, buffer + got);
        int code = 0;
        gzerror(f, &code);
        if (got == 0 || (got < 0 && code != RESULT_MEMORY_ERROR)) break;
    }
    return got;
}

// gzopen and gzdopen with each C-allocator call of theirs refused in turn:
// a null handle with nothing held, or (for an allocation the open can do
// without) a handle that works; once they succeed, the file reads (or takes
// its data) correctly and closing releases everything.
TEST(AllocationFailure, GzipOpenRefusedAtEveryAllocation) {
    gzip_sample sample;
    enum class way { read_path, read_descriptor, write_path };
    for (way w : {way::read_path, way::read_descriptor, way::write_path}) {
        long n = 0;
        for (;; ++n) {
            int fd = -1;
            if (w == way::read_descriptor) fd = open(sample.path.c_str(), O_RDONLY);
            const std::string out_path = sample.dir.file("out.gz");
            c_heap.arm(n);
            gzip_file *f = w == way::read_path         ? gzopen(sample.path.c_str(), "rb")
                           : w == way::read_descriptor ? gzdopen(fd, "rb")
                                                       : gzopen(out_path.c_str(), "wb");
            c_heap.disarm();
            if (f == nullptr) {
                if (fd >= 0) close(fd);
                EXPECT_EQ(c_heap.refused, 1)
                    << "open failed with nothing refused, allocation " << n;
                EXPECT_EQ(c_heap.live(), 0u) << "allocation " << n << " leaked";
                ASSERT_LT(n, 64);
                continue;
            }
            // An open may do without an allocation that only speeds it up;
            // the file must then work all the same.
            const bool refused = c_heap.refused != 0;
            bytes got;
            if (w == way::write_path) {
                EXPECT_EQ(gzwrite(f, sample.data.data(), static_cast<uint32_t>(sample.data.size())),
                          static_cast<int>(sample.data.size()));
                EXPECT_EQ(gzclose(f), RESULT_OK);
                gzip_file *back = gzopen(out_path.c_str(), "rb");
                ASSERT_NE(back, nullptr);
                read_rest(back, got);
                EXPECT_EQ(gzclose(back), RESULT_OK);
            } else {
                EXPECT_EQ(read_rest(f, got), 0);
                EXPECT_EQ(gzclose(f), RESULT_OK);
            }
            EXPECT_EQ(got, sample.data) << "allocation " << n;
            EXPECT_EQ(c_heap.live(), 0u) << "closing left blocks held, allocation " << n;
            if (!refused) break;
            ASSERT_LT(n, 64);
        }
        // At least the record, the name, the engine's blocks and the buffer.
        EXPECT_GE(n, 4);
        note_sweep(w == way::read_path         ? "gzopen rb"
                   : w == way::read_descriptor ? "gzdopen rb"
                                               : "gzopen wb",
                   n);
    }
}

// The decompressor under gzread refused memory at each of its per-block
// allocations in turn: the read reports it, and reading on delivers the
// whole file, checked against its trailer, as if nothing had happened.
TEST(AllocationFailure, GzipReadRefusedMidMemberContinues) {
    gzip_sample sample;
    for (long n = 0;; ++n) {
        gzip_file *f = gzopen(sample.path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        bytes got;
        c_heap.arm(n);
        int last = read_rest(f, got);
        long refused = c_heap.refused;
        c_heap.disarm();
        EXPECT_EQ(last, 0) << "allocation " << n;
        EXPECT_EQ(got, sample.data) << "allocation " << n;
        EXPECT_EQ(gzclose(f), RESULT_OK) << "allocation " << n;
        if (refused == 0) {
            EXPECT_GE(n, 1) << "the first dynamic block takes the decoder's block storage";
            note_sweep("gzread of a " + std::to_string(sample.data.size()) + "-byte member", n);
            break;
        }
        ASSERT_LT(n, 1000);
    }
}

// gzerror refused the memory for its text still gives a text.
TEST(AllocationFailure, GzipErrorTextRefused) {
    qelt_test::temp_dir dir;
    const std::string path = dir.file("bad.gz");
    qelt_test::write_file(path, bytes{0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3});
    gzip_file *f = gzopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t byte;
    EXPECT_EQ(gzread(f, &byte, 1), -1);
    int code = 0;
    c_heap.arm(0);
    const char *text = gzerror(f, &code);
    c_heap.disarm();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(code, RESULT_DATA_ERROR);
    EXPECT_EQ(gzclose(f), RESULT_DATA_ERROR);
}

}  // namespace
