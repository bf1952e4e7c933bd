// inflate_interop_slow_test.cpp: streams written by independent compressors
// decode exactly, offered whole, in random pieces and one byte at a time, and
// with every window size the stream fits in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inflate_support.h"
#include "test_support.h"

using namespace qelt_test;

namespace {

struct peer {
    std::string name;
    std::vector<std::string> argv;  // reads standard input, writes one gzip member
};

std::string level_name(const char *tool, int level) {
    std::string name = tool;
    name += '_';
    name += std::to_string(level);
    return name;
}

std::string level_flag(const char *prefix, int level) {
    std::string flag = prefix;
    flag += std::to_string(level);
    return flag;
}

std::vector<peer> peers() {
    std::vector<peer> all;
    for (int l = 1; l <= 9; ++l)
        all.push_back({level_name("gzip", l), {"gzip", "-c", level_flag("-", l)}});
    all.push_back({"busybox_gzip", {"busybox", "gzip", "-c"}});
    for (int l = 1; l <= 12; ++l)
        all.push_back({level_name("libdeflate", l), {"libdeflate-gzip", "-c", level_flag("-", l)}});
    for (int l = 0; l <= 3; ++l)
        all.push_back({level_name("igzip", l), {"igzip", "-c", level_flag("-", l)}});
    for (int l : {1, 5, 9})
        all.push_back({level_name("7zz", l),
                       {"7zz", "a", "-tgzip", level_flag("-mx=", l), "-si", "-so", "-bso0", "-bsp0",
                        "x.gz"}});
    return all;
}

struct named_input {
    std::string name;
    bytes data;
};

std::vector<named_input> inputs() {
    std::vector<named_input> in;
    for (const auto &path : corpus_files()) {
        std::string name = path.substr(path.find_last_of('/') + 1);
        in.push_back({name, corpus_sample(name, 512 * 1024)});
    }
    in.push_back({"empty", {}});
    in.push_back({"one_byte", {'x'}});
    in.push_back({"random", random_bytes(70000, 5)});
    in.push_back({"zeros", run_of(300000, 0)});
    in.push_back({"text", text_like(200000, 6)});
    bytes mixed = random_bytes(40000, 7);
    bytes t = text_like(40000, 8);
    mixed.insert(mixed.end(), t.begin(), t.end());
    mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 30000);  // matches 80000 back: too far
    in.push_back({"mixed", mixed});
    return in;
}

// Test names and messages show the peer's name, not its bytes.
void PrintTo(const peer &p, std::ostream *os) { *os << p.name; }

class PeerStreams : public ::testing::TestWithParam<peer> {
  protected:
    void SetUp() override { require_peer(GetParam().argv[0]); }
    // The raw DEFLATE stream the peer writes for `data`.
    bytes deflate_with_peer(const bytes &data) {
        run_result r = run_program(GetParam().argv, data);
        EXPECT_EQ(r.status, 0) << r.err;
        bytes raw = gzip_body(r.out);
        EXPECT_FALSE(r.out.empty());
        return raw;
    }
};

TEST_P(PeerStreams, DecodeWholeAndInRandomPieces) {
    uint32_t seed = 1;
    for (const auto &input : inputs()) {
        bytes raw = deflate_with_peer(input.data);
        decode_outcome whole = decode_stream(raw, -15, raw.size(), input.data.size() + 1);
        EXPECT_EQ(whole.result, RESULT_STREAM_END)
            << input.name << ": " << (whole.message ? whole.message : "");
        EXPECT_TRUE(whole.output == input.data) << input.name;
        EXPECT_EQ(whole.input_left, 0u) << input.name;
        EXPECT_EQ(whole.input_total, raw.size()) << input.name;

        bytes wrapped = wrap_stream(raw, input.data);
        decode_outcome pieces = decode_stream(wrapped, 15, 0, 0, seed++);
        EXPECT_EQ(pieces.result, RESULT_STREAM_END) << input.name;
        EXPECT_TRUE(pieces.output == input.data) << input.name;
        EXPECT_TRUE(pieces.totals_consistent) << input.name;
        EXPECT_EQ(pieces.input_total, wrapped.size()) << input.name;

        // A smaller window than the stream needs refuses the far matches
        // (and decodes exactly when there are none).
        for (int wb : {-8, -12}) {
            decode_outcome small = decode_stream(raw, wb, raw.size(), input.data.size() + 1);
            if (small.result == RESULT_STREAM_END) {
                EXPECT_TRUE(small.output == input.data) << input.name << " " << wb;
            } else {
                EXPECT_EQ(small.result, RESULT_DATA_ERROR) << input.name << " " << wb;
                EXPECT_STREQ(small.message, "invalid distance too far back")
                    << input.name << " " << wb;
            }
        }
        if (input.name == "man.txt" || input.name == "mixed") {
            EXPECT_EQ(decode_stream(raw, -8, raw.size(), input.data.size() + 1).result,
                      RESULT_DATA_ERROR)
                << input.name;
        }
    }
}

TEST_P(PeerStreams, DecodeOneByteAtATime) {
    bytes data = corpus_sample("source.tar", 48 * 1024);
    bytes text = text_like(20000, 9);
    data.insert(data.end(), text.begin(), text.end());
    bytes raw = deflate_with_peer(data);
    for (auto [in, out] : {std::pair<size_t, size_t>{1, 1}, {1, 1 << 20}, {1 << 20, 1}}) {
        decode_outcome o = decode_stream(wrap_stream(raw, data), 15, in, out);
        EXPECT_EQ(o.result, RESULT_STREAM_END) << in << " " << out;
        EXPECT_TRUE(o.output == data) << in << " " << out;
        EXPECT_TRUE(o.totals_consistent);
    }
}

// Inputs no longer than the window: every distance fits, whatever the window bits.
TEST_P(PeerStreams, EveryWindowSizeTheStreamFits) {
    for (int wb = 8; wb <= 15; ++wb) {
        bytes data = text_like(size_t(1) << wb, 10 + wb);
        bytes raw = deflate_with_peer(data);
        for (size_t piece : {size_t(1) << 20, size_t(3)}) {
            decode_outcome o = decode_stream(raw, -wb, piece, piece);
            EXPECT_EQ(o.result, RESULT_STREAM_END) << wb;
            EXPECT_TRUE(o.output == data) << wb;
        }
        // The longer stream of the same text, through the same small window,
        // when its matches all fit: several trips round the window.
        bytes longer = text_like(size_t(40) << wb, 30 + wb);
        bytes raw_longer = deflate_with_peer(longer);
        decode_outcome o = decode_stream(raw_longer, -wb, 1 << 20, 1 << 20);
        if (o.result == RESULT_STREAM_END) {
            EXPECT_TRUE(o.output == longer) << wb;
        } else {
            EXPECT_STREQ(o.message, "invalid distance too far back") << wb;
        }
        o = decode_stream(raw_longer, -15, 1 << 20, 1 << 20);
        EXPECT_TRUE(o.output == longer) << wb;
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerStreams, ::testing::ValuesIn(peers()),
                         [](const auto &info) { return info.param.name; });

}  // namespace

namespace {

// Damaged streams: whatever the damage, decoding never reads or writes out
// of bounds, and the fast decoder and the step-by-step one (input offered
// one byte at a time) agree on every byte, the result and the message.
TEST(DamagedPeerStreams, FastAndStepByStepAgree) {
    require_peer("gzip");
    bytes data = corpus_sample("source.tar", 24000);
    bytes text = text_like(12000, 40);
    data.insert(data.end(), text.begin(), text.end());
    bytes raw = gzip_body(run_program({"gzip", "-c", "-6"}, data).out);
    ASSERT_FALSE(raw.empty());
    std::mt19937 gen(77);
    for (int trial = 0; trial < 40; ++trial) {
        bytes damaged = raw;
        int flips = 1 + static_cast<int>(gen() % 4);
        for (int i = 0; i < flips; ++i)
            damaged[gen() % damaged.size()] ^= static_cast<uint8_t>(1 + gen() % 255);
        for (int wb : {-15, -9}) {
            decode_outcome whole = decode_stream(damaged, wb, damaged.size(), data.size() * 2);
            decode_outcome bytewise = decode_stream(damaged, wb, 1, 1 << 20);
            EXPECT_EQ(whole.result, bytewise.result) << trial;
            EXPECT_TRUE(whole.output == bytewise.output) << trial;
            EXPECT_STREQ(whole.message ? whole.message : "",
                         bytewise.message ? bytewise.message : "")
                << trial;
        }
    }
}

}  // namespace

namespace qelt::engine {
void allow_direct_output(bool allowed);
void use_portable_fast_loops(bool portable);
void allow_whole_symbol_loop(bool allowed);
}

namespace {

// Decoding straight into the caller's output changes nothing a caller can
// see: call by call the same results, input taken, bytes delivered, totals,
// checksum and message as decoding through the window, on sound and damaged
// streams, matches reaching back from the output into the window across
// calls and blocks.  The same holds for the
// portable fast loops against the ones the CPU allows, both ways.
TEST(DirectOutput, CallByCallAsThroughTheWindow) {
    require_peer("gzip");
    require_peer("libdeflate-gzip");
    bytes data = corpus_sample("source.tar", 300000);
    bytes text = text_like(100000, 41);
    data.insert(data.end(), text.begin(), text.end());
    bytes random = random_bytes(50000, 42);
    data.insert(data.end(), random.begin(), random.end());
    data.insert(data.end(), data.begin() + 1000, data.begin() + 60000);
    std::vector<bytes> streams;
    for (const auto &argv : std::vector<std::vector<std::string>>{{"gzip", "-c", "-1"},
                                                                  {"libdeflate-gzip", "-c", "-6"},
                                                                  {"libdeflate-gzip", "-c", "-12"}})
        streams.push_back(gzip_body(run_program(argv, data).out));
    std::mt19937 gen(99);
    for (int damaged = 0; damaged < 4; ++damaged) {
        bytes d = streams[damaged % 3];
        for (int i = 0; i < 3; ++i) d[gen() % d.size()] ^= static_cast<uint8_t>(1 + gen() % 255);
        streams.push_back(d);
    }
    for (size_t k = 0; k < streams.size(); ++k) {
        ASSERT_FALSE(streams[k].empty());
        bytes wrapped = {0x78, 0x9c};
        wrapped.insert(wrapped.end(), streams[k].begin(), streams[k].end());
        uint32_t a = adler32(1, data.data(), static_cast<uint32_t>(data.size()));
        for (int i = 3; i >= 0; --i) wrapped.push_back(static_cast<uint8_t>(a >> (8 * i)));
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            for (int wb : {-15, 15}) {
                const bytes &in = wb < 0 ? streams[k] : wrapped;
                std::vector<call_record> direct = trace_decode(in, wb, seed);
                for (bool portable : {false, true}) {
                    for (bool direct_allowed : {false, true}) {
                        if (!portable && direct_allowed) continue;  // that is `direct`
                        qelt::engine::use_portable_fast_loops(portable);
                        qelt::engine::allow_direct_output(direct_allowed);
                        std::vector<call_record> other = trace_decode(in, wb, seed);
                        qelt::engine::allow_direct_output(true);
                        qelt::engine::use_portable_fast_loops(false);
                        ASSERT_EQ(direct.size(), other.size()) << k << " " << seed << " " << wb;
                        for (size_t c = 0; c < direct.size(); ++c) {
                            ASSERT_TRUE(direct[c] == other[c])
                                << "stream " << k << " seed " << seed << " window " << wb
                                << " call " << c << " portable " << portable << " direct "
                                << direct_allowed;
                        }
                    }
                }
                if (k < 3) {
                    EXPECT_EQ(direct.back().result, RESULT_STREAM_END) << k;
                }
            }
        }
    }
}

// Whole symbols decoded near the end of the input, before the code
// decoder's steps take over, change nothing a caller can see: call by call
// the same results, input taken, bytes delivered, totals, checksum and
// message as the steps alone give, on sound and damaged streams offered in
// pieces of which many end within a few bytes of a symbol.
TEST(NearTheEndOfTheInput, WholeSymbolsCallByCallAsTheSteps) {
    if (!have_tool("gzip") || !have_tool("libdeflate-gzip")) GTEST_SKIP() << "no peers";
    bytes data = corpus_sample("source.tar", 60000);
    bytes text = text_like(30000, 43);
    data.insert(data.end(), text.begin(), text.end());
    std::vector<bytes> streams;
    for (const auto &argv : std::vector<std::vector<std::string>>{{"gzip", "-c", "-1"},
                                                                  {"gzip", "-c", "-9"},
                                                                  {"libdeflate-gzip", "-c", "-6"}})
        streams.push_back(gzip_body(run_program(argv, data).out));
    std::mt19937 gen(7);
    for (int damaged = 0; damaged < 3; ++damaged) {
        bytes d = streams[damaged];
        for (int i = 0; i < 2; ++i) d[gen() % d.size()] ^= static_cast<uint8_t>(1 + gen() % 255);
        streams.push_back(d);
    }
    for (size_t k = 0; k < streams.size(); ++k) {
        ASSERT_FALSE(streams[k].empty());
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            std::vector<call_record> with_loop = trace_decode(streams[k], -15, seed);
            qelt::engine::allow_whole_symbol_loop(false);
            std::vector<call_record> steps_only = trace_decode(streams[k], -15, seed);
            qelt::engine::allow_whole_symbol_loop(true);
            ASSERT_EQ(with_loop.size(), steps_only.size()) << k << " " << seed;
            for (size_t c = 0; c < with_loop.size(); ++c) {
                ASSERT_TRUE(with_loop[c] == steps_only[c])
                    << "stream " << k << " seed " << seed << " call " << c;
            }
            if (k < 3) {
                EXPECT_EQ(with_loop.back().result, RESULT_STREAM_END) << k;
            }
        }
    }
}

}  // namespace
