// inflate_test.cpp: the decompressor on hand-built streams: every failure
// message, results, totals, checksum, input position, dictionaries, the
// flush-point search and the table builder (memory failures are in
// alloc_failure_test.cpp).
#include "decompressor/inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "decompressor/infblock.h"
#include "decompressor/inffast.h"
#include "decompressor/inftrees.h"
#include "deflate_support.h"
#include "inflate_support.h"
#include "qelt.h"
#include "robust_support.h"

using namespace qelt_test;
namespace engine = qelt::engine;

namespace {

bytes text(const char *s) { return bytes(s, s + std::strlen(s)); }

bytes concat(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A fixed block of literals, then `damage`, then more literals: long enough
// on both sides for the fast decoder to meet the damage.
bytes fixed_around(const std::function<void(bit_writer &)> &damage, size_t padding) {
    bit_writer w;
    w.fixed_header(true).fixed_literals(text_like(padding, 3));
    damage(w);
    w.fixed_literals(text_like(padding, 4)).fixed_symbol(256);
    return w.finish();
}

// Literal/length lengths giving 'a', 'b', end-of-block and length symbol
// 257 codes of two bits: a complete code.
std::vector<int> four_symbol_literals() {
    std::vector<int> l(258, 0);
    l['a'] = l['b'] = l[256] = l[257] = 2;
    return l;
}

// Literal/length lengths under which pairs of literals fill over half of
// the literal root: eight literals of 3 and 4 bits, then end-of-block and
// the length symbols of 3 to 8 and 258 bytes of 5 bits (a complete code).
std::vector<int> pairing_literals() {
    std::vector<int> l(286, 0);
    for (char c : {'a', 'c', 'g', 't'}) l[static_cast<uint8_t>(c)] = 3;
    for (char c : {'\n', 'n', 'x', 'y'}) l[static_cast<uint8_t>(c)] = 4;
    for (int symbol : {256, 257, 258, 259, 260, 261, 262, 285}) l[symbol] = 5;
    return l;
}

// Writes dynamic blocks under pairing_literals() with distance codes of one
// bit (distances 1 and 2), keeping the bytes they stand for.
struct pairing_writer {
    bit_writer w;
    bytes expected;
    std::vector<int> lengths = pairing_literals();
    std::vector<uint32_t> codes = canonical_codes(lengths);

    void header(bool last) { write_dynamic_lengths(w, lengths, {1, 1}, last); }
    void symbol(int s) { w.code(codes[static_cast<size_t>(s)], lengths[static_cast<size_t>(s)]); }
    void literal(uint8_t c) {
        symbol(c);
        expected.push_back(c);
    }
    // Length 3 to 8, or 258.
    void match(uint32_t length, uint32_t distance) {
        symbol(length == 258 ? 285 : static_cast<int>(254 + length));
        w.code(distance - 1, 1);
        for (uint32_t i = 0; i < length; ++i)
            expected.push_back(expected[expected.size() - distance]);
    }
    void end_block() { symbol(256); }
};

// Whether the decoder, offered the whole of a stream that starts with a
// dynamic block, builds that block's literal root with pairs.
bool first_block_paired(const bytes &stream, int window_bits) {
    codec_stream s{};
    if (inflateInit2(&s, window_bits) != RESULT_OK) return false;
    uint8_t one;
    s.input_next = stream.data();
    s.input_available = static_cast<uint32_t>(stream.size());
    s.output_next = &one;
    s.output_available = 1;
    inflate(&s, FLUSH_NONE);
    const auto *state = static_cast<const engine::decompressor_state *>(s.internal);
    const engine::dynamic_block_storage *dynamic = state->block_decoder->dynamic;
    const bool paired = dynamic != nullptr && dynamic->tables.paired;
    inflateEnd(&s);
    return paired;
}

struct damaged_case {
    const char *name;
    int window_bits;
    bytes stream;
    int result;
    const char *message;  // null: none expected
};

// Test names and messages show the case's name, not its bytes.
void PrintTo(const damaged_case &c, std::ostream *os) { *os << c.name; }

std::vector<damaged_case> damaged_cases() {
    std::vector<damaged_case> cases;
    auto add = [&](const char *name, int wb, bytes s, int result, const char *message) {
        cases.push_back({name, wb, std::move(s), result, message});
    };
    bytes hello =
        bit_writer().fixed_header(true).fixed_literals(text("hello")).fixed_symbol(256).finish();

    add("method", 15, {0x79, 0x9c}, RESULT_DATA_ERROR, "unknown compression method");
    add("window_size_cinfo_8", 15, {0x88, 0x1c}, RESULT_DATA_ERROR, "invalid window size");
    add("window_size_over_decoder", 14, wrap_stream(hello, text("hello")), RESULT_DATA_ERROR,
        "invalid window size");
    add("header_check", 15, {0x78, 0x9d}, RESULT_DATA_ERROR, "incorrect header check");
    {
        bytes s = wrap_stream(hello, text("hello"));
        s.back() ^= 1;
        add("data_check", 15, s, RESULT_DATA_ERROR, "incorrect data check");
    }
    add("block_type_3", -15, bit_writer().bits(1, 1).bits(3, 2).finish(), RESULT_DATA_ERROR,
        "invalid block type");
    add("stored_lengths", -15,
        bit_writer().bits(1, 3).align().bits(5, 16).bits(0xfffb, 16).finish(), RESULT_DATA_ERROR,
        "invalid stored block lengths");
    add("too_many_literal_symbols", -15,
        bit_writer().bits(5, 3).bits(30, 5).bits(0, 5).bits(0, 4).finish(), RESULT_DATA_ERROR,
        "too many length or distance symbols");
    add("too_many_distance_symbols", -15,
        bit_writer().bits(5, 3).bits(0, 5).bits(31, 5).bits(0, 4).finish(), RESULT_DATA_ERROR,
        "too many length or distance symbols");
    {
        dynamic_header h;
        h.length_code[0] = h.length_code[1] = h.length_code[2] = 1;
        bit_writer w;
        h.write(w, true);
        add("oversubscribed_length_code", -15, w.finish(), RESULT_DATA_ERROR,
            "oversubscribed dynamic bit lengths tree");
    }
    {
        dynamic_header h;
        h.length_code[0] = 2;
        h.length_code[1] = 2;
        bit_writer w;
        h.write(w, true);
        add("incomplete_length_code", -15, w.finish(), RESULT_DATA_ERROR,
            "incomplete dynamic bit lengths tree");
    }
    {
        dynamic_header h;
        h.hclen = 0;
        bit_writer w;
        h.write(w, true);
        add("empty_length_code", -15, w.finish(), RESULT_DATA_ERROR,
            "incomplete dynamic bit lengths tree");
    }
    {
        dynamic_header h;
        h.length_code[16] = h.length_code[2] = 1;
        bit_writer w;
        h.write(w, true);
        h.symbol(w, 16, 0);
        add("repeat_first", -15, w.finish(), RESULT_DATA_ERROR, "invalid bit length repeat");
    }
    {
        dynamic_header h;  // 258 lengths in all: 138 + 127 zeros run past them
        h.length_code[18] = h.length_code[2] = 1;
        bit_writer w;
        h.write(w, true);
        h.symbol(w, 18, 127);
        h.symbol(w, 18, 116);
        add("repeat_past_total", -15, w.finish(), RESULT_DATA_ERROR, "invalid bit length repeat");
    }
    {
        std::vector<int> lit(257, 1), dist(1, 1);
        bit_writer w;
        write_dynamic_lengths(w, lit, dist, true);
        add("oversubscribed_literal_code", -15, w.finish(), RESULT_DATA_ERROR,
            "oversubscribed literal/length tree");
    }
    {
        std::vector<int> lit(257, 0), dist(1, 1);
        lit[256] = 2;
        lit['a'] = 2;
        bit_writer w;
        write_dynamic_lengths(w, lit, dist, true);
        add("incomplete_literal_code", -15, w.finish(), RESULT_DATA_ERROR,
            "incomplete literal/length tree");
    }
    {
        std::vector<int> dist(3, 1);
        bit_writer w;
        write_dynamic_lengths(w, four_symbol_literals(), dist, true);
        add("oversubscribed_distance_code", -15, w.finish(), RESULT_DATA_ERROR,
            "oversubscribed distance tree");
    }
    {
        std::vector<int> dist = {2, 2, 2};
        bit_writer w;
        write_dynamic_lengths(w, four_symbol_literals(), dist, true);
        add("incomplete_distance_code", -15, w.finish(), RESULT_DATA_ERROR,
            "incomplete distance tree");
    }
    {
        // Every literal/length length 0: the first lookup meets an empty table.
        dynamic_header h;
        h.length_code[0] = h.length_code[18] = 1;
        bit_writer w;
        h.write(w, true);
        h.symbol(w, 18, 127);
        h.symbol(w, 18, 109);
        w.bits(0, 16);
        add("empty_literal_code", -15, w.finish(), RESULT_DATA_ERROR,
            "invalid literal/length code");
    }
    {
        // No distance codes, then a length code: the distance table is empty.
        std::vector<int> dist(1, 0);
        bit_writer w;
        write_dynamic_lengths(w, four_symbol_literals(), dist, true);
        auto codes = canonical_codes(four_symbol_literals());
        w.code(codes['a'], 2).code(codes[257], 2).bits(0, 16);
        add("empty_distance_code", -15, w.finish(), RESULT_DATA_ERROR, "invalid distance code");
    }
    for (size_t pad : {0, 200}) {
        bool fast = pad != 0;
        add(fast ? "literal_286_fast" : "literal_286", -15,
            fixed_around([](bit_writer &w) { w.fixed_symbol(286); }, pad), RESULT_DATA_ERROR,
            "invalid literal/length code");
        add(fast ? "literal_287_fast" : "literal_287", -15,
            fixed_around([](bit_writer &w) { w.fixed_symbol(287); }, pad), RESULT_DATA_ERROR,
            "invalid literal/length code");
        add(fast ? "distance_30_fast" : "distance_30", -15,
            fixed_around(
                [](bit_writer &w) { w.fixed_literals(text("ab")).fixed_symbol(257).code(30, 5); },
                pad),
            RESULT_DATA_ERROR, "invalid distance code");
        add(fast ? "distance_31_fast" : "distance_31", -15,
            fixed_around(
                [](bit_writer &w) { w.fixed_literals(text("ab")).fixed_symbol(257).code(31, 5); },
                pad),
            RESULT_DATA_ERROR, "invalid distance code");
        add(fast ? "distance_before_history_fast" : "distance_before_history", -15,
            fixed_around(
                [pad](bit_writer &w) { w.fixed_literals(text("ab")).fixed_match(3, pad + 3); },
                pad),
            RESULT_DATA_ERROR, "invalid distance too far back");
    }
    {
        // 300 bytes through a 256-byte window: it has gone round, yet a
        // distance of 257 is beyond it.
        bit_writer w;
        w.fixed_header(true)
            .fixed_literals(text_like(300, 5))
            .fixed_match(3, 257)
            .fixed_symbol(256);
        add("distance_beyond_window", -8, w.finish(), RESULT_DATA_ERROR,
            "invalid distance too far back");
    }
    return cases;
}

class DamagedStream : public ::testing::TestWithParam<damaged_case> {};

TEST_P(DamagedStream, FailsWithItsMessageWholeAndByteByByte) {
    const damaged_case &c = GetParam();
    for (size_t piece : {size_t(1) << 20, size_t(1)}) {
        decode_outcome o = decode_stream(c.stream, c.window_bits, piece, piece);
        EXPECT_EQ(o.result, c.result) << "piece " << piece;
        ASSERT_NE(o.message, nullptr) << "piece " << piece;
        EXPECT_STREQ(o.message, c.message) << "piece " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, DamagedStream, ::testing::ValuesIn(damaged_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A stream is broken for good: later calls take nothing and fail again.
TEST(InflateDriver, BrokenStreamStaysBrokenAndKeepsItsPosition) {
    bytes s = {0x78, 0x9d, 0x01, 0x02};
    codec_stream z{};
    ASSERT_EQ(inflateInit(&z), RESULT_OK);
    z.input_next = s.data();
    z.input_available = 4;
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_DATA_ERROR);
    EXPECT_EQ(z.input_available, 2u);  // the byte that failed is consumed
    EXPECT_EQ(z.input_total, 2u);
    EXPECT_EQ(inflate(&z, FLUSH_FINISH), RESULT_DATA_ERROR);
    EXPECT_EQ(z.input_available, 2u);
    EXPECT_STREQ(z.message, "incorrect header check");
    // Header failures refuse the flush-point search and take no input.
    EXPECT_EQ(inflateSync(&z), RESULT_DATA_ERROR);
    EXPECT_EQ(z.input_available, 2u);
    EXPECT_EQ(inflateReset(&z), RESULT_OK);
    EXPECT_EQ(z.message, nullptr);
    EXPECT_EQ(z.input_total, 0u);
    EXPECT_EQ(inflateEnd(&z), RESULT_OK);
    EXPECT_EQ(inflateEnd(&z), RESULT_STREAM_ERROR);
}

TEST(InflateDriver, ArgumentChecks) {
    codec_stream z{};
    EXPECT_EQ(inflateInit2_(&z, 15, "2.0", sizeof(codec_stream)), RESULT_VERSION_ERROR);
    EXPECT_EQ(inflateInit2_(nullptr, 15, QELT_VERSION, sizeof(codec_stream)), RESULT_STREAM_ERROR);
    for (int wb : {7, 16, -7, -16, 0, -1000}) {
        EXPECT_EQ(inflateInit2(&z, wb), RESULT_STREAM_ERROR) << wb;
        EXPECT_EQ(z.internal, nullptr);
    }
    for (int wb : {8, 15, -8, -15}) {
        ASSERT_EQ(inflateInit2(&z, wb), RESULT_OK) << wb;
        EXPECT_EQ(inflateEnd(&z), RESULT_OK);
    }
    EXPECT_EQ(inflate(nullptr, 0), RESULT_STREAM_ERROR);
    EXPECT_EQ(inflate(&z, 0), RESULT_STREAM_ERROR);  // ended: no state
    ASSERT_EQ(inflateInit(&z), RESULT_OK);
    z.input_next = nullptr;
    z.input_available = 0;
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_STREAM_ERROR);
    uint8_t b = 0x78;
    z.input_next = &b;
    z.input_available = 1;
    EXPECT_EQ(inflate(&z, -1), RESULT_STREAM_ERROR);
    EXPECT_EQ(z.input_available, 1u);
    EXPECT_EQ(inflateSetDictionary(&z, &b, 1), RESULT_STREAM_ERROR);  // no dictionary asked
    EXPECT_EQ(inflateEnd(&z), RESULT_OK);
    EXPECT_EQ(inflateReset(nullptr), RESULT_STREAM_ERROR);
    EXPECT_EQ(inflateSync(nullptr), RESULT_STREAM_ERROR);
    EXPECT_EQ(inflateSetDictionary(nullptr, &b, 1), RESULT_STREAM_ERROR);
}

// Every CINFO up to the decoder's window is accepted.
TEST(InflateDriver, WindowSizeOfHeader) {
    bytes body =
        bit_writer().fixed_header(true).fixed_literals(text("x")).fixed_symbol(256).finish();
    for (int cinfo = 0; cinfo <= 7; ++cinfo) {
        bytes s = wrap_stream(body, text("x"));
        s[0] = static_cast<uint8_t>(cinfo << 4 | 8);
        s[1] = static_cast<uint8_t>(31 - (s[0] * 256) % 31);
        for (int wb = 8; wb <= 15; ++wb) {
            decode_outcome o = decode_stream(s, wb, 100, 100);
            EXPECT_EQ(o.result, cinfo + 8 <= wb ? RESULT_STREAM_END : RESULT_DATA_ERROR)
                << cinfo << " " << wb;
        }
    }
}

TEST(InflateDriver, ResultsTotalsChecksumAndInputPosition) {
    bytes data = text_like(100000, 7);
    bit_writer w;
    w.stored(bytes(data.begin(), data.begin() + 40000), false);
    w.stored({}, false);
    w.fixed_header(false).fixed_literals(bytes(data.begin() + 40000, data.begin() + 40100));
    w.fixed_match(258, 1).fixed_match(100, 30000).fixed_symbol(256);
    bytes expected(data.begin(), data.begin() + 40100);
    expected.insert(expected.end(), 258, expected.back());
    for (int i = 0; i < 100; ++i) expected.push_back(expected[expected.size() - 30000]);
    w.stored(bytes(data.begin() + 40100, data.end()), true);
    expected.insert(expected.end(), data.begin() + 40100, data.end());
    bytes raw = w.finish();
    bytes wrapped = concat(wrap_stream(raw, expected), text("TAIL"));
    bytes raw_tail = concat(raw, text("TAIL"));

    for (size_t in : {size_t(0), size_t(1), size_t(7), size_t(1) << 20})
        for (size_t out : {size_t(0), size_t(1), size_t(300), size_t(1) << 20}) {
            if ((in == 1 || out == 1) && in != out && (in != 0 && out != 0)) continue;
            decode_outcome o = decode_stream(wrapped, 15, in, out, static_cast<uint32_t>(in + out));
            EXPECT_EQ(o.result, RESULT_STREAM_END);
            EXPECT_EQ(o.output, expected);
            EXPECT_TRUE(o.totals_consistent);
            EXPECT_EQ(o.input_left, 4u);  // the trailer is read from the right byte
            EXPECT_EQ(o.input_total, wrapped.size() - 4);
            EXPECT_EQ(o.output_total, expected.size());
            EXPECT_EQ(o.checksum, 1u);

            o = decode_stream(raw_tail, -15, in, out, static_cast<uint32_t>(in * 3 + out));
            EXPECT_EQ(o.result, RESULT_STREAM_END);
            EXPECT_EQ(o.output, expected);
            EXPECT_EQ(o.input_left, 4u);  // nothing after a raw stream is taken
            EXPECT_EQ(o.input_total, raw.size());
        }
}

// Matches at every short distance and at lengths around the widths the
// copies work in repeat their source as a byte-by-byte copy would, decoded
// straight into the output, through the window, and step by step.
TEST(InflateDriver, MatchesAtShortDistancesCopyAsBytes) {
    bit_writer w;
    w.fixed_header(true);
    bytes expected = text_like(40, 11);
    w.fixed_literals(expected);
    for (uint32_t distance = 1; distance <= 40; ++distance)
        for (uint32_t length : {3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 258u}) {
            w.fixed_match(length, distance);
            for (uint32_t i = 0; i < length; ++i)
                expected.push_back(expected[expected.size() - distance]);
            const bytes between = text_like(1 + distance % 3, distance + length);
            w.fixed_literals(between);
            expected.insert(expected.end(), between.begin(), between.end());
        }
    w.fixed_literals(text_like(40, 12)).fixed_symbol(256);
    const bytes tail = text_like(40, 12);
    expected.insert(expected.end(), tail.begin(), tail.end());
    const bytes stream = w.finish();
    for (size_t out : {size_t(1) << 20, size_t(1000), size_t(1)}) {
        decode_outcome o = decode_stream(stream, -15, 1u << 20, out);
        EXPECT_EQ(o.result, RESULT_STREAM_END) << out;
        EXPECT_EQ(o.output, expected) << out;
    }
}

// Two literals and a match of the longest length decoded together just short
// of the window's end: the match's wide copy, with what it puts back past
// the match, stays inside the window (the sanitizer run sees any byte past
// it), and the bytes come out right, through the window and straight into
// the output alike.
TEST(InflateDriver, LongMatchAfterLiteralsNearTheWindowsEnd) {
    for (int window_bits : {9, 15}) {
        const size_t window = size_t(1) << window_bits;
        for (size_t at = window - 300; at <= window - 286; ++at) {
            bit_writer w;
            w.fixed_header(true).fixed_literals(text("a"));
            bytes expected = text("a");
            while (expected.size() < at) {
                size_t left = at - expected.size();
                size_t n = left <= 258 ? left : left - 258 < 3 ? left - 3 : 258;
                w.fixed_match(static_cast<uint32_t>(n), 1);
                expected.insert(expected.end(), n, 'a');
            }
            w.fixed_literals(text("bc")).fixed_match(258, 1);
            expected.insert(expected.end(), {'b', 'c'});
            expected.insert(expected.end(), 258, 'c');
            // Enough input after the match for the fast decoder to take it.
            const bytes tail = text_like(64, 3);
            w.fixed_literals(tail).fixed_symbol(256);
            expected.insert(expected.end(), tail.begin(), tail.end());
            const bytes stream = w.finish();
            for (size_t out : {size_t(1000), size_t(1) << 20}) {
                decode_outcome o = decode_stream(stream, -window_bits, 1u << 20, out);
                EXPECT_EQ(o.result, RESULT_STREAM_END) << window_bits << " " << at << " " << out;
                EXPECT_EQ(o.output, expected) << window_bits << " " << at << " " << out;
            }
        }
    }
}

// As above with pairs of literals: two pairs and a match of the longest
// length decoded together just short of the window's end stay inside it,
// and the bytes come out right.
TEST(InflateDriver, PairedLiteralsNearTheWindowsEnd) {
    std::mt19937 gen(5);
    for (int window_bits : {9, 15}) {
        const size_t window = size_t(1) << window_bits;
        for (size_t at = window - 302; at <= window - 284; ++at) {
            pairing_writer p;
            p.header(true);
            p.literal('a');
            while (p.expected.size() < at) {
                const size_t left = at - p.expected.size();
                if (left < 3)
                    p.literal('a');
                else
                    p.match(left >= 261 ? 258 : left > 8 ? 8 : static_cast<uint32_t>(left), 1);
            }
            for (char c : {'a', 'c', 'g', 't'}) p.literal(static_cast<uint8_t>(c));
            p.match(258, 1);
            // Enough input for the block to be paired.
            for (int i = 0; i < 12000; ++i) p.literal("acgt\nnxy"[gen() % 8]);
            p.end_block();
            const bytes stream = p.w.finish();
            ASSERT_TRUE(first_block_paired(stream, -window_bits));
            for (size_t out : {size_t(1000), size_t(1) << 20}) {
                decode_outcome o = decode_stream(stream, -window_bits, 1u << 20, out);
                EXPECT_EQ(o.result, RESULT_STREAM_END) << window_bits << " " << at << " " << out;
                EXPECT_EQ(o.output, p.expected) << window_bits << " " << at << " " << out;
            }
        }
    }
}

// Blocks decoded through pairs of literals change nothing a caller can see:
// call by call the same results, input taken, bytes delivered, totals and
// checksum as without pairs, through the window and straight into the
// output, with the portable fast loops and the ones the CPU allows.
TEST(InflateDriver, PairedLiteralsCallByCallAsSingleOnes) {
    // Blocks of mostly literals, some short ones, with matches between.
    std::mt19937 gen(8);
    pairing_writer p;
    for (int block = 0; block < 6; ++block) {
        p.header(block == 5);
        const int symbols = block % 2 ? 300 : 20000;
        for (int i = 0; i < symbols; ++i) {
            if (p.expected.size() >= 2 && gen() % 8 == 0)
                p.match(gen() % 16 == 0 ? 258 : 3 + gen() % 6, 1 + gen() % 2);
            else
                p.literal("acgt\nnxy"[gen() % 8]);
        }
        p.end_block();
    }
    const bytes raw = p.w.finish();
    ASSERT_TRUE(first_block_paired(raw, -15));
    for (int window_bits : {-15, -10, 15}) {
        const bytes stream = window_bits < 0 ? raw : wrap_stream(raw, p.expected);
        for (bool portable : {false, true}) {
            engine::use_portable_fast_loops(portable);
            for (uint32_t seed : {1u, 2u}) {
                const std::vector<call_record> paired = trace_decode(stream, window_bits, seed);
                engine::allow_paired_literals(false);
                const std::vector<call_record> single = trace_decode(stream, window_bits, seed);
                engine::allow_paired_literals(true);
                ASSERT_FALSE(paired.empty());
                EXPECT_EQ(paired.back().result, RESULT_STREAM_END);
                bytes output;
                for (const call_record &c : paired)
                    output.insert(output.end(), c.buffer.begin(), c.buffer.end());
                EXPECT_EQ(output, p.expected) << window_bits << " " << portable << " " << seed;
                EXPECT_TRUE(paired == single) << window_bits << " " << portable << " " << seed;
            }
        }
        engine::use_portable_fast_loops(false);
    }
}

TEST(InflateDriver, BufferErrorOnlyWithoutProgress) {
    bytes data = text("abcabcabc");
    bytes s = wrap_stream(
        bit_writer().fixed_header(true).fixed_literals(data).fixed_symbol(256).finish(), data);
    codec_stream z{};
    ASSERT_EQ(inflateInit(&z), RESULT_OK);
    uint8_t out[64];
    z.input_next = s.data();
    z.input_available = 0;
    z.output_next = out;
    z.output_available = sizeof out;
    EXPECT_EQ(inflate(&z, FLUSH_FINISH), RESULT_BUFFER_ERROR);
    z.input_available = 1;
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_OK);
    // No output space: the body is still taken into the window.
    z.input_available = static_cast<uint32_t>(s.size() - 1);
    z.output_available = 0;
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_OK);
    EXPECT_EQ(z.output_total, 0u);
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_BUFFER_ERROR);
    z.output_available = sizeof out;
    EXPECT_EQ(inflate(&z, 12345), RESULT_STREAM_END);  // any flush value decodes
    EXPECT_EQ(bytes(out, z.output_next), data);
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_STREAM_END);
    inflateEnd(&z);
}

// A stream with a preset dictionary: the header's identifier, then a match
// reaching into the dictionary.
bytes dictionary_stream(const bytes &dictionary, uint32_t distance, const bytes &expected) {
    uint32_t id = adler32(1, dictionary.data(), static_cast<uint32_t>(dictionary.size()));
    bytes s = {0x78, 0x20};
    s[1] = static_cast<uint8_t>(0x20 + (31 - (0x7820 % 31)) % 31);
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(id >> (8 * i)));
    bytes body = bit_writer()
                     .fixed_header(true)
                     .fixed_match(5, distance)
                     .fixed_literals(text("!"))
                     .fixed_symbol(256)
                     .finish();
    s.insert(s.end(), body.begin(), body.end());
    uint32_t a = adler32(1, expected.data(), static_cast<uint32_t>(expected.size()));
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(a >> (8 * i)));
    return s;
}

TEST(InflateDictionary, NeededWrongRightAndLong) {
    bytes dict = text("hello world");
    bytes s = dictionary_stream(dict, 11, text("hello!"));
    codec_stream z{};
    uint8_t out[64];
    ASSERT_EQ(inflateInit(&z), RESULT_OK);
    z.input_next = s.data();
    z.input_available = static_cast<uint32_t>(s.size());
    z.output_next = out;
    z.output_available = sizeof out;
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_NEED_DICTIONARY);
    EXPECT_EQ(z.input_total, 6u);  // nothing after the identifier is taken
    EXPECT_EQ(z.checksum, adler32(1, dict.data(), static_cast<uint32_t>(dict.size())));
    EXPECT_EQ(inflateSetDictionary(&z, nullptr, 11), RESULT_STREAM_ERROR);
    bytes wrong = text("hello worle");
    EXPECT_EQ(inflateSetDictionary(&z, wrong.data(), static_cast<uint32_t>(wrong.size())),
              RESULT_DATA_ERROR);
    EXPECT_EQ(z.message, nullptr);
    EXPECT_EQ(inflateSetDictionary(&z, dict.data(), static_cast<uint32_t>(dict.size())), RESULT_OK);
    EXPECT_EQ(z.checksum, 1u);
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_STREAM_END);
    EXPECT_EQ(bytes(out, z.output_next), text("hello!"));  // the dictionary is not delivered
    EXPECT_EQ(z.output_total, 6u);
    inflateEnd(&z);

    // inflate instead of the dictionary: a misuse, then a broken stream.
    ASSERT_EQ(inflateInit(&z), RESULT_OK);
    z.input_next = s.data();
    z.input_available = static_cast<uint32_t>(s.size());
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_NEED_DICTIONARY);
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_STREAM_ERROR);
    EXPECT_STREQ(z.message, "need dictionary");
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_DATA_ERROR);
    inflateEnd(&z);

    // A dictionary longer than the 256-byte window gives its last 255 bytes.
    bytes long_dict = text_like(300, 9);
    for (uint32_t distance : {255u, 256u}) {
        bytes expected(long_dict.end() - distance, long_dict.end() - distance + 5);
        expected.push_back('!');
        bytes ls = dictionary_stream(long_dict, distance, expected);
        ls[0] = 0x08;  // CINFO 0: a 256-byte window
        ls[1] = static_cast<uint8_t>(0x20 + (31 - (0x0820 % 31)) % 31);
        ASSERT_EQ(inflateInit2(&z, 8), RESULT_OK);
        z.input_next = ls.data();
        z.input_available = static_cast<uint32_t>(ls.size());
        z.output_next = out;
        z.output_available = sizeof out;
        ASSERT_EQ(inflate(&z, FLUSH_NONE), RESULT_NEED_DICTIONARY);
        ASSERT_EQ(inflateSetDictionary(&z, long_dict.data(), 300), RESULT_OK);
        int r = inflate(&z, FLUSH_NONE);
        if (distance == 255) {
            EXPECT_EQ(r, RESULT_STREAM_END);
            EXPECT_EQ(bytes(out, z.output_next), expected);
        } else {
            EXPECT_EQ(r, RESULT_DATA_ERROR);
            EXPECT_STREQ(z.message, "invalid distance too far back");
        }
        inflateEnd(&z);
    }
}

// A raw stream followed by other bytes ends exactly after its last byte,
// whether its input comes whole or a byte at a time, and whether its last
// code is decoded by the fast or the careful decoder.
TEST(InflateDriver, RawStreamEndsAtItsLastByte) {
    const bytes tail = {'T', 'R', 'A', 'I', 'L', 'E', 'R', 0, 0xFF, 0x1F, 0x8B};
    for (size_t size : {size_t{0}, size_t{1}, size_t{5}, size_t{40}, size_t{3000}})
        for (int level : {0, 1, 6})
            for (size_t cut : {size_t{0}, size_t{2}, size_t{11}}) {
                const bytes data = text_like(size, static_cast<uint32_t>(size));
                codec_stream c{};
                ASSERT_EQ(deflateInit2(&c, level, METHOD_DEFLATE, -15, 8, STRATEGY_DEFAULT),
                          RESULT_OK);
                bytes raw(size + 128);
                c.input_next = data.data();
                c.input_available = static_cast<uint32_t>(size);
                c.output_next = raw.data();
                c.output_available = static_cast<uint32_t>(raw.size());
                ASSERT_EQ(deflate(&c, FLUSH_FINISH), RESULT_STREAM_END);
                raw.resize(c.output_total);
                deflateEnd(&c);
                const size_t stream_size = raw.size();
                raw.insert(raw.end(), tail.begin(), tail.begin() + cut);
                for (bool bytewise : {false, true}) {
                    codec_stream s{};
                    ASSERT_EQ(inflateInit2(&s, -15), RESULT_OK);
                    bytes out(size + 1);
                    s.input_next = raw.data();
                    s.output_next = out.data();
                    s.output_available = static_cast<uint32_t>(out.size());
                    int r;
                    size_t offset = 0;
                    do {
                        size_t piece = raw.size() - offset;
                        if (bytewise) piece = std::min<size_t>(piece, 1);
                        s.input_next = raw.data() + offset;
                        s.input_available = static_cast<uint32_t>(piece);
                        r = inflate(&s, FLUSH_NONE);
                        offset = static_cast<size_t>(s.input_next - raw.data());
                    } while (r == RESULT_OK);
                    EXPECT_EQ(r, RESULT_STREAM_END);
                    EXPECT_EQ(s.input_total, stream_size)
                        << "size " << size << ", level " << level << ", tail " << cut
                        << (bytewise ? ", bytewise" : ", whole");
                    EXPECT_EQ(s.output_total, size);
                    inflateEnd(&s);
                }
            }
}

// Bytes of an earlier stream stay in the window after a reset, but are no
// history of the new stream.
TEST(InflateDriver, ResetForgetsHistory) {
    bytes first = bit_writer()
                      .fixed_header(true)
                      .fixed_literals(text_like(1000, 2))
                      .fixed_symbol(256)
                      .finish();
    bytes second = bit_writer()
                       .fixed_header(true)
                       .fixed_literals(text("ab"))
                       .fixed_match(3, 500)
                       .fixed_symbol(256)
                       .finish();
    codec_stream z{};
    bytes out(2000);
    ASSERT_EQ(inflateInit2(&z, -15), RESULT_OK);
    z.input_next = first.data();
    z.input_available = static_cast<uint32_t>(first.size());
    z.output_next = out.data();
    z.output_available = 2000;
    ASSERT_EQ(inflate(&z, FLUSH_NONE), RESULT_STREAM_END);
    ASSERT_EQ(inflateReset(&z), RESULT_OK);
    z.input_next = second.data();
    z.input_available = static_cast<uint32_t>(second.size());
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_DATA_ERROR);
    EXPECT_STREQ(z.message, "invalid distance too far back");
    EXPECT_EQ(z.output_total, 2u);  // bytes before the bad match are delivered
    inflateEnd(&z);
}

// The window and the tables are taken uncleared (with the default hooks too),
// so nothing decoded may depend on what memory held before: messages on one
// stream, reset between them, give the same results, messages, bytes and
// totals whether the memory came zero-filled, filled with other values or
// from the default hooks.  The messages take the paths that meet unwritten
// or stale window bytes: a match reaching before the first byte of a fresh
// stream and of a reused one, long streams that go round the window, short
// dynamic blocks after longer ones, a stored block; through the window and
// straight into the output, and byte by byte.
TEST(InflateMemory, OutcomeIndependentOfTheMemoryHandedOut) {
    const bytes too_far = bit_writer()
                              .fixed_header(true)
                              .fixed_literals(text_like(300, 5))
                              .fixed_match(3, 301)
                              .fixed_literals(text_like(40, 6))
                              .fixed_symbol(256)
                              .finish();
    const bytes long_text = text_like(100000, 7);
    const auto messages_for = [&](int window_bits) {
        return std::vector<bytes>{
            too_far,
            deflate_bytes(long_text, {6, window_bits, 8, STRATEGY_DEFAULT}),
            deflate_bytes(bytes(long_text.begin(), long_text.begin() + 1000),
                          {1, window_bits, 8, STRATEGY_DEFAULT}),
            deflate_bytes(text_like(100, 8), {6, window_bits, 8, STRATEGY_DEFAULT}),
            too_far,
            bit_writer().stored(text_like(5000, 9), true).finish()};
    };
    struct outcome {
        int result;
        std::string message;
        bytes output;
        uint32_t input_total, output_total;
        bool operator==(const outcome &) const = default;
    };
    const auto run = [&](codec_stream s, int window_bits, size_t out_piece, uint32_t seed) {
        const std::vector<bytes> messages = messages_for(window_bits);
        std::vector<outcome> all;
        EXPECT_EQ(inflateInit2(&s, window_bits), RESULT_OK);
        std::mt19937 gen(seed);
        for (const bytes &message : messages) {
            EXPECT_EQ(inflateReset(&s), RESULT_OK);
            outcome o{};
            size_t pos = 0;
            bytes buffer;
            for (;;) {
                size_t in_n = std::min<size_t>(message.size() - pos, 1 + gen() % 3000);
                buffer.assign(out_piece, 0);
                s.input_next = message.data() + pos;
                s.input_available = uint32_t(in_n);
                s.output_next = buffer.data();
                s.output_available = uint32_t(out_piece);
                o.result = inflate(&s, FLUSH_NONE);
                pos += in_n - s.input_available;
                o.output.insert(o.output.end(), buffer.data(), s.output_next);
                if (o.result != RESULT_OK) break;
            }
            o.message = s.message ? s.message : "";
            o.input_total = s.input_total;
            o.output_total = s.output_total;
            all.push_back(std::move(o));
        }
        inflateEnd(&s);
        return all;
    };
    for (int window_bits : {-15, -9})
        for (size_t out_piece : {size_t(1) << 18, size_t(1000), size_t(1)}) {
            qelt_robust::alloc_budget zero;
            zero.fill = 0;
            codec_stream zeroed{};
            zero.install(zeroed);
            const std::vector<outcome> expected = run(zeroed, window_bits, out_piece, 3);
            ASSERT_EQ(expected.size(), 6u);
            for (size_t i : {0, 4}) {
                EXPECT_EQ(expected[i].result, RESULT_DATA_ERROR) << out_piece;
                EXPECT_EQ(expected[i].message, "invalid distance too far back");
                // Output space of one byte takes only the first byte before
                // the failure, which breaks the stream.
                if (out_piece > 1) {
                    EXPECT_EQ(expected[i].output, text_like(300, 5)) << out_piece;
                }
            }
            EXPECT_EQ(expected[1].output, long_text);
            EXPECT_EQ(expected[3].output, text_like(100, 8));
            EXPECT_EQ(expected[5].output, text_like(5000, 9));
            EXPECT_TRUE(run(codec_stream{}, window_bits, out_piece, 3) == expected)
                << "default hooks, window bits " << window_bits << ", output " << out_piece;
            for (unsigned char fill : {0xa5, 0xff}) {
                qelt_robust::alloc_budget hooks;
                hooks.fill = fill;
                codec_stream filled{};
                hooks.install(filled);
                EXPECT_TRUE(run(filled, window_bits, out_piece, 3) == expected)
                    << "fill " << int(fill) << ", window bits " << window_bits << ", output "
                    << out_piece;
                EXPECT_EQ(hooks.live, 0);
            }
        }
}

// A wrapped stream: block 1, a flush point (empty stored block), block 2,
// trailer over block 2 alone (what a decoder restarting there computes).
TEST(InflateSync, FindsTheFlushPointAndResumes) {
    bytes part2 = text_like(5000, 11);
    bit_writer w2;
    w2.fixed_header(true).fixed_literals(part2).fixed_symbol(256);
    bytes block2 = w2.finish();
    uint32_t a = adler32(1, part2.data(), static_cast<uint32_t>(part2.size()));
    bytes trailer;
    for (int i = 3; i >= 0; --i) trailer.push_back(static_cast<uint8_t>(a >> (8 * i)));

    struct pattern_case {
        bytes before;  // damaged bytes and the flush-point pattern
        size_t split;  // offered to inflateSync in two pieces at this point
    };
    std::vector<pattern_case> cases = {
        {{0xff, 0x00, 0x00, 0xff, 0xff}, 3},
        {{0xff, 0x00, 0x00, 0x00, 0xff, 0xff}, 2},
        {{0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff}, 5},
        {{0xff, 0x12, 0x00, 0x00, 0xff, 0xff}, 4},
    };
    for (const auto &c : cases) {
        bytes s = {0x78, 0x01, 0x07};  // header, then block type 3: damaged
        s.insert(s.end(), c.before.begin() + 1, c.before.end());
        size_t body = s.size();
        s.insert(s.end(), block2.begin(), block2.end());
        s.insert(s.end(), trailer.begin(), trailer.end());
        codec_stream z{};
        bytes out(10000);
        ASSERT_EQ(inflateInit(&z), RESULT_OK);
        z.input_next = s.data();
        z.input_available = 3;
        z.output_next = out.data();
        z.output_available = 10000;
        ASSERT_EQ(inflate(&z, FLUSH_NONE), RESULT_DATA_ERROR);
        EXPECT_STREQ(z.message, "invalid block type");
        z.input_available = 0;
        EXPECT_EQ(inflateSync(&z), RESULT_BUFFER_ERROR);
        size_t first = 2 + c.split;
        z.input_available = static_cast<uint32_t>(first - 3);
        EXPECT_EQ(inflateSync(&z), RESULT_DATA_ERROR);
        EXPECT_EQ(z.input_total, first);  // every byte scanned is counted
        z.input_available = static_cast<uint32_t>(s.size() - first);
        ASSERT_EQ(inflateSync(&z), RESULT_OK);
        EXPECT_EQ(z.input_next, s.data() + body);
        EXPECT_EQ(z.input_total, body);
        EXPECT_EQ(z.message, nullptr);
        EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_STREAM_END);
        EXPECT_EQ(bytes(out.data(), z.output_next), part2);
        EXPECT_EQ(z.input_available, 0u);
        inflateEnd(&z);
    }
}

TEST(InflateSync, SearchAllowedAfterDataErrorsAndForcedFromAnyStage) {
    codec_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), RESULT_OK);
    bytes s = {0x00, 0x00, 0xff, 0xff};
    bytes tail =
        bit_writer().fixed_header(true).fixed_literals(text("ok")).fixed_symbol(256).finish();
    s.insert(s.end(), tail.begin(), tail.end());
    uint8_t out[16];
    z.input_next = s.data();
    z.input_available = static_cast<uint32_t>(s.size());
    z.output_next = out;
    z.output_available = sizeof out;
    ASSERT_EQ(inflateSync(&z), RESULT_OK);  // forced from the body stage
    EXPECT_EQ(z.input_total, 4u);
    EXPECT_EQ(inflate(&z, FLUSH_NONE), RESULT_STREAM_END);
    EXPECT_EQ(bytes(out, z.output_next), text("ok"));
    inflateEnd(&z);
}

// Threads meeting their first fixed-code block together all decode it.
TEST(InflateFixedTables, FirstUseFromManyThreads) {
    bytes data = text_like(20000, 13);
    bit_writer w;
    w.fixed_header(true).fixed_literals(data).fixed_match(258, 1).fixed_symbol(256);
    bytes stream = w.finish();
    bytes expected = data;
    expected.insert(expected.end(), 258, data.back());
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t] { ok[t] = decode_stream(stream, -15, 1 << 20, 1 << 20).output == expected; });
    for (auto &t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_TRUE(ok[t]) << t;
}

// The table builder, whose tables both code decoders read.

// The code of `symbol` in input bit order (its first bit lowest).
uint32_t stream_order_code(const std::vector<int> &lengths, int symbol) {
    uint32_t code = canonical_codes(lengths)[symbol], reversed = 0;
    for (int i = 0; i < lengths[symbol]; ++i)
        reversed |= ((code >> i) & 1) << (lengths[symbol] - 1 - i);
    return reversed;
}

// The entry that decodes the code in `bits` (first bit lowest, anything
// above it), through a link if there is one, and the code bits it takes.
engine::decode_entry walk(const engine::decode_entry *table, uint32_t root, uint32_t bits,
                          uint32_t *code_bits) {
    engine::decode_entry e = table[bits & ((1u << root) - 1)];
    *code_bits = 0;
    if (e & engine::ENTRY_LINK) {
        *code_bits = engine::entry_drop_bits(e);
        bits >>= *code_bits;
        e = table[engine::entry_value(e) + (bits & ((1u << engine::entry_code_bits(e)) - 1))];
    }
    *code_bits += engine::entry_code_bits(e);
    return e;
}

bool is_invalid(engine::decode_entry e) {
    return (e & engine::ENTRY_EXCEPTIONAL) && !(e & engine::ENTRY_LINK) &&
           !(e & engine::ENTRY_END_OF_BLOCK);
}

// Results of the builder, and what a table holds where a code leaves
// patterns free; a refused code writes nothing.
TEST(DecodingTables, UsableIncompleteAndOversubscribedCodes) {
    struct table_case {
        const char *name;
        std::vector<uint8_t> lengths;
        engine::code_kind kind;
        int result;
    };
    using engine::code_kind;
    const table_case cases[] = {
        {"no_code", std::vector<uint8_t>(30, 0), code_kind::distance, RESULT_OK},
        {"one_one_bit_code", {0, 1, 0}, code_kind::distance, RESULT_OK},
        {"one_one_bit_length_code",
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         code_kind::code_length,
         RESULT_OK},
        {"incomplete", {3, 3, 3, 3, 4, 5}, code_kind::literal_length, RESULT_BUFFER_ERROR},
        {"two_one_bit_codes_of_three", {0, 1, 1, 1}, code_kind::distance, RESULT_DATA_ERROR},
        {"oversubscribed_at_the_longest",
         {1, 2, 3, 3, 3},
         code_kind::literal_length,
         RESULT_DATA_ERROR},
    };
    for (const table_case &c : cases) {
        std::vector<engine::decode_entry> table(engine::LITERAL_TABLE_SIZE, 0x5a5a5a5a);
        EXPECT_EQ(
            engine::build_decoding_table(c.lengths.data(), static_cast<uint32_t>(c.lengths.size()),
                                         c.kind, table.data(), engine::LITERAL_TABLE_SIZE),
            c.result)
            << c.name;
        if (c.result == RESULT_DATA_ERROR) {
            EXPECT_EQ(std::count(table.begin(), table.end(), 0x5a5a5a5au),
                      static_cast<long>(table.size()))
                << c.name;
        }
    }
    uint32_t bits;
    std::vector<engine::decode_entry> table(engine::DISTANCE_TABLE_SIZE);
    // No code: every pattern is invalid and needs no bits, so a stream may
    // end on it and still be told what is wrong.
    uint8_t none[30] = {};
    ASSERT_EQ(engine::build_decoding_table(none, 30, code_kind::distance, table.data(),
                                           engine::DISTANCE_TABLE_SIZE),
              RESULT_OK);
    for (uint32_t i = 0; i < (1u << engine::DISTANCE_ROOT_BITS); ++i) {
        EXPECT_TRUE(is_invalid(table[i])) << i;
        EXPECT_EQ(engine::entry_needed_bits(table[i]), 0u) << i;
    }
    // One one-bit distance code: pattern 0 is distance symbol 1 (base 2),
    // pattern 1 an invalid one-bit code.
    uint8_t one[3] = {0, 1, 0};
    ASSERT_EQ(engine::build_decoding_table(one, 3, code_kind::distance, table.data(),
                                           engine::DISTANCE_TABLE_SIZE),
              RESULT_OK);
    const uint32_t root = engine::DISTANCE_ROOT_BITS;
    for (uint32_t high = 0; high < 8; ++high) {
        engine::decode_entry e = walk(table.data(), root, high << 1, &bits);
        EXPECT_EQ(engine::entry_value(e), 2u);
        EXPECT_EQ(bits, 1u);
        e = walk(table.data(), root, high << 1 | 1, &bits);
        EXPECT_TRUE(is_invalid(e));
        EXPECT_EQ(bits, 1u);
    }
    // A code-length code of one symbol reads both patterns as that symbol,
    // as its reader has always done.
    uint8_t single[19] = {};
    single[5] = 1;
    ASSERT_EQ(engine::build_decoding_table(single, 19, code_kind::code_length, table.data(),
                                           engine::CODE_LENGTH_TABLE_SIZE),
              RESULT_OK);
    for (uint32_t i = 0; i < engine::CODE_LENGTH_TABLE_SIZE; ++i) {
        EXPECT_EQ(engine::entry_value(table[i]), 5u) << i;
        EXPECT_EQ(engine::entry_drop_bits(table[i]), 1u) << i;
    }
}

// Codes up to 15 bits through the sub-tables of both roots: every symbol
// decodes, taking exactly its code's bits, whatever bits follow it.
TEST(DecodingTables, LongCodesThroughSubTables) {
    std::vector<int> lengths;
    for (int l = 1; l <= 15; ++l) lengths.push_back(l);
    lengths.push_back(15);
    std::vector<uint8_t> l8(lengths.begin(), lengths.end());
    for (engine::code_kind kind :
         {engine::code_kind::literal_length, engine::code_kind::distance}) {
        const bool literals = kind == engine::code_kind::literal_length;
        std::vector<engine::decode_entry> table(engine::LITERAL_TABLE_SIZE);
        const uint32_t root = literals ? engine::LITERAL_ROOT_BITS : engine::DISTANCE_ROOT_BITS;
        ASSERT_EQ(engine::build_decoding_table(
                      l8.data(), 16, kind, table.data(),
                      literals ? engine::LITERAL_TABLE_SIZE : engine::DISTANCE_TABLE_SIZE),
                  RESULT_OK);
        for (int sym = 0; sym < 16; ++sym) {
            for (uint32_t after : {0u, 0x5a5au, 0xffffu}) {
                uint32_t bits;
                engine::decode_entry e =
                    walk(table.data(), root,
                         stream_order_code(lengths, sym) | after << lengths[sym], &bits);
                EXPECT_EQ(bits, static_cast<uint32_t>(lengths[sym])) << sym;
                if (literals) {
                    EXPECT_TRUE(engine::entry_is_literal(e)) << sym;
                    EXPECT_EQ(engine::entry_value(e), static_cast<uint32_t>(sym));
                } else {
                    EXPECT_EQ(engine::entry_value(e), qelt::format::distance_base[sym]) << sym;
                    EXPECT_EQ(engine::entry_extra_bits(e), qelt::format::distance_extra_bits[sym])
                        << sym;
                }
            }
        }
    }
}

// Pairs of literals in the literal root: where a block's code makes them
// likely enough, every root pattern holding two literal codes is their pair,
// read as its first literal by a decoder that takes one symbol at a time;
// every other entry is as without pairs.
TEST(DecodingTables, PairsOfLiteralsInTheRoot) {
    struct pair_case {
        const char *name;
        std::vector<int> lengths;
        bool paired;
    };
    std::vector<int> long_codes(288, 0);  // literal codes of 1 to 15 bits
    for (int l = 1; l <= 15; ++l) long_codes[static_cast<size_t>(l - 1)] = l;
    long_codes[15] = 15;
    std::vector<int> few_pairs(264, 0);  // one 3-bit literal: pairs fill 1/64
    few_pairs['a'] = 3;
    for (int symbol = 257; symbol < 264; ++symbol) few_pairs[static_cast<size_t>(symbol)] = 3;
    // Three 3-bit literals pair with each other, not with 9-bit ones: pairs
    // fill 288/2048 of the root, but less than a quarter of what literals
    // fill.
    std::vector<int> few_for_the_literals(280, 0);
    for (int symbol = 0; symbol < 131; ++symbol)
        few_for_the_literals[static_cast<size_t>(symbol)] = symbol < 3 ? 3 : 9;
    for (int symbol = 256; symbol < 280; ++symbol)
        few_for_the_literals[static_cast<size_t>(symbol)] = 6;
    std::vector<int> none(288, 6);  // 9-bit literals: no two fit
    for (int symbol = 0; symbol < 256; ++symbol) none[static_cast<size_t>(symbol)] = 9;
    const pair_case cases[] = {
        {"pairing", pairing_literals(), true},
        {"long_codes", long_codes, true},
        {"few_pairs", few_pairs, false},
        {"few_for_the_literals", few_for_the_literals, false},
        {"none", none, false},
    };
    constexpr uint32_t root = engine::LITERAL_ROOT_BITS;
    for (const pair_case &c : cases) {
        std::vector<uint8_t> lengths(c.lengths.begin(), c.lengths.end());
        const uint32_t n = static_cast<uint32_t>(lengths.size());
        lengths.insert(lengths.end(), {1, 1});
        std::vector<engine::decode_entry> single(engine::LITERAL_TABLE_SIZE, 0x5a5a5a5a);
        ASSERT_EQ(engine::build_decoding_table(lengths.data(), n, engine::code_kind::literal_length,
                                               single.data(), engine::LITERAL_TABLE_SIZE),
                  RESULT_OK)
            << c.name;
        for (bool may_pair : {true, false}) {
            auto tables = std::make_unique<engine::decoding_tables>();
            std::fill(std::begin(tables->literal), std::end(tables->literal), 0x5a5a5a5au);
            tables->paired = !may_pair;
            codec_stream s{};
            ASSERT_EQ(
                engine::inflate_trees_dynamic(n, 2, lengths.data(), may_pair, tables.get(), &s),
                RESULT_OK)
                << c.name;
            EXPECT_EQ(tables->paired, may_pair && c.paired) << c.name;
            uint32_t pairs = 0, wrong = 0;
            for (uint32_t i = 0; i < engine::LITERAL_TABLE_SIZE; ++i) {
                const engine::decode_entry e = tables->literal[i], one = single[i];
                const uint32_t len = engine::entry_code_bits(one);
                const engine::decode_entry second = single[i >> len];
                const bool pair = tables->paired && i < (1u << root) &&
                                  engine::entry_is_literal(one) &&
                                  engine::entry_is_literal(second) &&
                                  len + engine::entry_code_bits(second) <= root;
                if (!pair) {
                    wrong += e != one;
                    continue;
                }
                ++pairs;
                wrong += !engine::entry_is_literal(e) || !(e & engine::ENTRY_SECOND_LITERAL) ||
                         engine::entry_code_bits(e) != len ||
                         engine::entry_literal(e) != engine::entry_literal(one) ||
                         engine::entry_drop_bits(e) != len + engine::entry_code_bits(second) ||
                         (e >> 24) != engine::entry_literal(second);
            }
            EXPECT_EQ(wrong, 0u) << c.name << " " << may_pair;
            EXPECT_EQ(pairs > 0, may_pair && c.paired) << c.name << " " << may_pair;
        }
    }
}

TEST(DecodingTables, FixedTables) {
    const engine::decoding_tables *fixed = engine::inflate_trees_fixed();
    std::vector<int> lengths(288);
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int sym = 0; sym < 288; ++sym) {
        uint32_t bits;
        engine::decode_entry e =
            walk(fixed->literal, engine::LITERAL_ROOT_BITS, stream_order_code(lengths, sym), &bits);
        EXPECT_EQ(bits, static_cast<uint32_t>(lengths[sym])) << sym;
        if (sym < 256) {
            EXPECT_TRUE(engine::entry_is_literal(e)) << sym;
            EXPECT_EQ(engine::entry_value(e), static_cast<uint32_t>(sym)) << sym;
        } else if (sym == 256) {
            EXPECT_TRUE(e & engine::ENTRY_END_OF_BLOCK);
        } else if (sym < 286) {
            EXPECT_EQ(engine::entry_value(e), qelt::format::length_base[sym - 257]) << sym;
            EXPECT_EQ(engine::entry_extra_bits(e), qelt::format::length_extra_bits[sym - 257])
                << sym;
        } else {
            EXPECT_TRUE(is_invalid(e)) << sym;
        }
    }
    std::vector<int> distance_lengths(32, 5);
    for (int sym = 0; sym < 32; ++sym) {
        uint32_t bits;
        engine::decode_entry e = walk(fixed->distance, engine::DISTANCE_ROOT_BITS,
                                      stream_order_code(distance_lengths, sym), &bits);
        EXPECT_EQ(bits, 5u);
        if (sym < 30) {
            EXPECT_EQ(engine::entry_value(e), qelt::format::distance_base[sym]) << sym;
        } else {
            EXPECT_TRUE(is_invalid(e)) << sym;
        }
    }
}

}  // namespace
