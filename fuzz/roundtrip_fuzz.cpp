// roundtrip_fuzz.cpp: compress input-chosen data with input-chosen parameters,
// flushes, piece sizes and parameter changes, and require the decompressor to
// give back exactly the data.
//
// Input layout: level byte (value % 11 - 1), a byte of strategy (bits 0-1),
// raw (bit 2), window bits - 8 (bits 3-5), dictionary (bit 6) and redo after
// reset (bit 7), a memory level byte (value % 9 + 1), a count of steps (low 4
// bits, plus one), then per step a byte (flush mode in bits 0-1, a parameter
// change in bit 2, the new level in bits 4-7) with an input piece code, an
// output piece code and, for a parameter change, a strategy byte; then the
// dictionary length byte and dictionary when bit 6 is set; the data is the rest.
//
// Flush points are checked where they are complete: everything given so far
// decodes from the prefix, sync and full flushes end in 00 00 FF FF, and after
// a full flush the rest decodes on its own.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "qelt.h"
#include "robust_support.h"

namespace {

using qelt_fuzz::fuzz_input;
using qelt_fuzz::piece_size;
using qelt_robust::alloc_budget;
using qelt_robust::exact_buffer;

constexpr int call_cap = 1 << 17;

struct step {
    int flush = FLUSH_NONE;
    bool change = false;
    int level = 0;
    int strategy = 0;
    uint8_t input_piece = 0;
    uint8_t output_piece = 0;
};

struct plan {
    int level = LEVEL_DEFAULT;
    int strategy = STRATEGY_DEFAULT;
    bool raw = false;
    int window_bits = 15;
    int memory_level = 8;
    bool redo = false;
    bool changes = false;
    std::vector<step> steps;
    const uint8_t *dictionary = nullptr;
    size_t dictionary_length = 0;
    const uint8_t *data = nullptr;
    size_t data_length = 0;
};

struct flush_point {
    size_t compressed = 0;  // compressed bytes written up to the point
    size_t given = 0;       // data bytes given up to the point
    int flush = FLUSH_NONE;
};

struct compressed {
    std::vector<uint8_t> bytes;
    bool have_point = false;
    flush_point last_point;  // the last complete flush point
    bool have_full = false;
    flush_point last_full_point;  // the last complete full flush
};

// One `deflate` or `deflateParams` call; its result. Offered both input and
// output room, the compressor always moves something: pending bytes out, or
// input into its window.
template <class Call>
int offer(codec_stream &s, const uint8_t *input, size_t input_piece, size_t output_piece,
          std::vector<uint8_t> &output, Call call) {
    auto c = qelt_fuzz::offer(s, input, input_piece, output_piece, output, call);
    if (input_piece != 0 && output_piece != 0) FUZZ_REQUIRE(c.consumed + c.produced != 0);
    return c.result;
}

bool ends_with_sync_marker(const std::vector<uint8_t> &bytes) {
    static const uint8_t marker[4] = {0x00, 0x00, 0xFF, 0xFF};
    return bytes.size() >= 4 && std::memcmp(bytes.data() + bytes.size() - 4, marker, 4) == 0;
}

compressed compress_by_plan(codec_stream &s, const plan &p) {
    compressed c;
    size_t given = 0;
    int call = 0;
    // A caller that flushes at every call with a byte or two of output room
    // can spend every call on flush markers and never get its input taken
    // (each marker is owed before more input is read). After a whole round of
    // steps that took no input, the output pieces grow, as such a caller's
    // would have to.
    size_t given_at_round = 0;
    bool starved = false;
    for (size_t i = 0; (given < p.data_length || i < p.steps.size()) && call < call_cap;
         ++i, ++call) {
        if (i % p.steps.size() == 0 && i != 0) {
            starved = starved || given == given_at_round;
            given_at_round = given;
        }
        const step &st = p.steps[i % p.steps.size()];
        size_t output_piece = starved ? 1 << 16 : piece_size(st.output_piece, 1 << 16);
        if (st.change) {
            int r = offer(s, nullptr, 0, output_piece, c.bytes, [&st](codec_stream &x) {
                return deflateParams(&x, st.level, st.strategy);
            });
            FUZZ_REQUIRE(r == RESULT_OK || r == RESULT_BUFFER_ERROR);
        }
        size_t remaining = p.data_length - given;
        size_t input_piece = std::min(piece_size(st.input_piece, remaining), remaining);
        int r = offer(s, p.data + given, input_piece, output_piece, c.bytes,
                      [&st](codec_stream &x) { return deflate(&x, st.flush); });
        FUZZ_REQUIRE(r == RESULT_OK || r == RESULT_BUFFER_ERROR);
        given += input_piece - s.input_available;
        // A flush is complete when it consumed everything and left output room.
        if (st.flush != FLUSH_NONE && r == RESULT_OK && s.input_available == 0 &&
            s.output_available != 0) {
            c.have_point = true;
            c.last_point = {c.bytes.size(), given, st.flush};
            if (st.flush != FLUSH_PARTIAL) FUZZ_REQUIRE(ends_with_sync_marker(c.bytes));
            if (st.flush == FLUSH_FULL) {
                c.have_full = true;
                c.last_full_point = c.last_point;
            }
        }
    }
    FUZZ_REQUIRE(given == p.data_length);
    // Finish, with the steps' output pieces.
    int r = RESULT_OK;
    for (size_t i = 0; call < call_cap; ++i, ++call) {
        size_t output_piece = piece_size(p.steps[i % p.steps.size()].output_piece, 1 << 16);
        r = offer(s, nullptr, 0, output_piece, c.bytes,
                  [](codec_stream &x) { return deflate(&x, FLUSH_FINISH); });
        FUZZ_REQUIRE(r == RESULT_OK || r == RESULT_STREAM_END);
        if (r == RESULT_STREAM_END) break;
    }
    FUZZ_REQUIRE(r == RESULT_STREAM_END);
    size_t before = c.bytes.size();
    r = offer(s, nullptr, 0, 16, c.bytes,
              [](codec_stream &x) { return deflate(&x, FLUSH_FINISH); });
    FUZZ_REQUIRE(r == RESULT_STREAM_END && c.bytes.size() == before);
    FUZZ_REQUIRE(s.output_total == c.bytes.size() && s.input_total == p.data_length);
    return c;
}

// Decodes `length` compressed bytes whole; returns the result of the last call.
int decompress(const plan &p, bool raw, const uint8_t *input, size_t length, size_t expected,
               std::vector<uint8_t> &output, size_t &consumed) {
    alloc_budget budget;
    codec_stream s{};
    budget.install(s);
    FUZZ_REQUIRE(inflateInit2(&s, raw ? -p.window_bits : p.window_bits) == RESULT_OK);
    // Room for exactly the data, so that a byte too many is a sanitizer report.
    exact_buffer in(length, input);
    exact_buffer out(expected);
    s.input_next = in.data();
    s.input_available = static_cast<uint32_t>(length);
    s.output_next = out.data();
    s.output_available = static_cast<uint32_t>(expected);
    int r = inflate(&s, FLUSH_NONE);
    if (r == RESULT_NEED_DICTIONARY) {
        FUZZ_REQUIRE(!raw && p.dictionary_length >= 3);
        FUZZ_REQUIRE(inflateSetDictionary(&s, p.dictionary,
                                          static_cast<uint32_t>(p.dictionary_length)) == RESULT_OK);
        r = inflate(&s, FLUSH_NONE);
    }
    output.assign(out.data(), out.data() + (expected - s.output_available));
    consumed = length - s.input_available;
    FUZZ_REQUIRE(inflateEnd(&s) == RESULT_OK && budget.live == 0);
    return r;
}

plan read_plan(const uint8_t *data, size_t size) {
    fuzz_input in(data, size);
    plan p;
    p.level = in.byte() % 11 - 1;
    uint8_t settings = in.byte();
    p.strategy = (settings & 3) % 3;
    p.raw = settings & 4;
    p.window_bits = 8 + ((settings >> 3) & 7);
    bool dictionary = settings & 0x40;
    p.redo = settings & 0x80;
    p.memory_level = in.byte() % 9 + 1;
    int count = (in.byte() & 15) + 1;
    for (int i = 0; i < count; ++i) {
        step st;
        uint8_t kind = in.byte();
        st.flush = kind & 3;
        st.change = kind & 4;
        st.level = (kind >> 4) % 10;
        st.input_piece = in.byte();
        st.output_piece = in.byte();
        if (st.change) {
            st.strategy = in.byte() % 3;
            p.changes = true;
        }
        p.steps.push_back(st);
    }
    if (dictionary) p.dictionary = in.take(in.byte() * 4u, p.dictionary_length);
    p.data = in.rest();
    p.data_length = in.left();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const plan p = read_plan(data, size);
    alloc_budget budget;
    codec_stream s{};
    budget.install(s);
    int r = deflateInit2(&s, p.level, METHOD_DEFLATE, p.raw ? -p.window_bits : p.window_bits,
                         p.memory_level, p.strategy);
    FUZZ_REQUIRE(r == RESULT_OK);
    if (p.dictionary != nullptr) {
        r = deflateSetDictionary(&s, p.dictionary, static_cast<uint32_t>(p.dictionary_length));
        FUZZ_REQUIRE(r == (p.raw ? RESULT_STREAM_ERROR : RESULT_OK));
    }
    const compressed c = compress_by_plan(s, p);

    // The same parameters and calls after a reset give the same bytes.
    if (p.redo && !p.changes) {
        FUZZ_REQUIRE(deflateReset(&s) == RESULT_OK);
        if (p.dictionary != nullptr && !p.raw)
            FUZZ_REQUIRE(deflateSetDictionary(&s, p.dictionary,
                                              static_cast<uint32_t>(p.dictionary_length)) ==
                         RESULT_OK);
        const compressed again = compress_by_plan(s, p);
        FUZZ_REQUIRE(again.bytes == c.bytes);
    }
    FUZZ_REQUIRE(deflateEnd(&s) == RESULT_OK);
    FUZZ_REQUIRE(s.internal == nullptr && budget.live == 0);

    std::vector<uint8_t> output;
    size_t consumed = 0;
    r = decompress(p, p.raw, c.bytes.data(), c.bytes.size(), p.data_length, output, consumed);
    FUZZ_REQUIRE(r == RESULT_STREAM_END);
    FUZZ_REQUIRE(consumed == c.bytes.size());
    FUZZ_REQUIRE(output.size() == p.data_length &&
                 std::equal(output.begin(), output.end(), p.data));

    // Everything given before a complete flush decodes from the bytes before it.
    if (c.have_point) {
        const flush_point &fp = c.last_point;
        r = decompress(p, p.raw, c.bytes.data(), fp.compressed, fp.given, output, consumed);
        FUZZ_REQUIRE(r == RESULT_OK || (r == RESULT_BUFFER_ERROR && fp.given == 0));
        FUZZ_REQUIRE(output.size() == fp.given && std::equal(output.begin(), output.end(), p.data));
    }
    // After a full flush nothing refers back: the rest decodes on its own.
    if (c.have_full) {
        const flush_point &fp = c.last_full_point;
        size_t trailer = p.raw ? 0 : 4;
        r = decompress(p, true, c.bytes.data() + fp.compressed,
                       c.bytes.size() - fp.compressed - trailer, p.data_length - fp.given, output,
                       consumed);
        FUZZ_REQUIRE(r == RESULT_STREAM_END);
        FUZZ_REQUIRE(output.size() == p.data_length - fp.given &&
                     std::equal(output.begin(), output.end(), p.data + fp.given));
    }
    return 0;
}
