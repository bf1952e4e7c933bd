// inflate_fuzz.cpp: the decompressor on arbitrary bytes, wrapped or raw, at every
// window size, with input and output offered in pieces the input chooses.
//
// Input layout: a settings byte (bit 0 raw, bits 1-3 window bits - 8, bit 4
// answer a dictionary request, bit 5 resynchronise after damage, bit 6 refuse
// one allocation, bit 7 refuse every allocation from then on), four input
// piece codes, four output piece codes, a byte of four 2-bit flush modes, the
// number of the allocation to refuse, a dictionary length byte and the
// dictionary when bit 4 is set; the compressed stream is the rest.
//
// Besides the sanitizers' verdict on reads and writes outside the pieces
// offered (each piece is an exact-size heap copy), the target holds the
// decompressor to what it promises a caller: counters and pointers that agree
// with each other, the right result codes in the right places, the same bytes
// and end point whether the input comes whole or in pieces, and a memory
// shortage that costs nothing once memory is there again.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "qelt.h"
#include "robust_support.h"

namespace {

using qelt_fuzz::call_result;
using qelt_fuzz::fuzz_input;
using qelt_fuzz::piece_size;
using qelt_robust::alloc_budget;

// A decompression bomb turns a few KB into many MB; what follows the first
// 256 KB proves nothing new, and costs the search its speed.
constexpr size_t output_cap = 1 << 18;
constexpr int call_cap = 1 << 14;
constexpr size_t whole_output_piece = 1 << 16;

struct plan {
    bool raw = false;
    int window_bits = 15;
    bool give_dictionary = false;
    bool sync_after_error = false;
    bool fail_allocation = false;
    bool fail_onwards = false;
    uint8_t input_pieces[4] = {};
    uint8_t output_pieces[4] = {};
    uint8_t flushes = 0;
    uint8_t fail_at = 0;
    const uint8_t *dictionary = nullptr;
    size_t dictionary_length = 0;
    const uint8_t *stream = nullptr;
    size_t stream_length = 0;
};

enum class ending { stream_end, data_error, stalled, capped };

struct outcome {
    std::vector<uint8_t> output;
    ending how = ending::stalled;
    size_t consumed = 0;  // input taken when decoding stopped
    bool synced = false;  // a search for a flush point skipped part of the input
};

// One call over the next input piece of the stream.
template <class Call>
call_result offer(codec_stream &s, const plan &p, size_t &position, size_t input_piece,
                  size_t output_piece, std::vector<uint8_t> &output, Call call) {
    call_result c =
        qelt_fuzz::offer(s, p.stream + position, input_piece, output_piece, output, call);
    FUZZ_REQUIRE(c.result != RESULT_FILE_ERROR && c.result != RESULT_VERSION_ERROR);
    if (c.result == RESULT_DATA_ERROR) FUZZ_REQUIRE(s.message != nullptr);
    position += c.consumed;
    return c;
}

// After damage: search for a flush point, piece by piece. Returns whether
// decoding may go on.
bool resynchronise(codec_stream &s, const plan &p, size_t &position, int &call,
                   std::vector<uint8_t> &output) {
    const size_t produced_before = output.size();
    for (; call < call_cap; ++call) {
        size_t remaining = p.stream_length - position;
        size_t piece = std::min(piece_size(p.input_pieces[call & 3], remaining), remaining);
        auto c = offer(s, p, position, piece, 1, output,
                       [](codec_stream &x) { return inflateSync(&x); });
        FUZZ_REQUIRE(output.size() == produced_before);
        if (c.result == RESULT_OK) return true;
        if (c.result == RESULT_BUFFER_ERROR) {
            FUZZ_REQUIRE(piece == 0);
            if (remaining == 0) return false;
            continue;
        }
        FUZZ_REQUIRE(c.result == RESULT_DATA_ERROR);
        // Either every byte offered was searched, or the search is refused
        // (damaged header or trailer) and takes nothing.
        FUZZ_REQUIRE(c.consumed == piece || c.consumed == 0);
        if (c.consumed == 0 && piece != 0) return false;
        if (position == p.stream_length) return false;
    }
    return false;
}

uint32_t load_msb32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

outcome decode(const plan &p, bool whole) {
    outcome o;
    alloc_budget budget;
    if (!whole && p.fail_allocation) {
        budget.fail_at = p.fail_at;
        budget.fail_onwards = p.fail_onwards;
    }
    codec_stream s{};
    budget.install(s);
    const int window_bits = p.raw ? -p.window_bits : p.window_bits;
    int r = inflateInit2(&s, window_bits);
    if (r == RESULT_MEMORY_ERROR) {
        FUZZ_REQUIRE(s.internal == nullptr && budget.live == 0);
        budget.relent();
        r = inflateInit2(&s, window_bits);
    }
    FUZZ_REQUIRE(r == RESULT_OK);
    FUZZ_REQUIRE(inflate(&s, -1) == RESULT_STREAM_ERROR);

    size_t position = 0;
    int stalls = 0;
    bool dictionary_refused = false;
    o.how = ending::capped;  // unless the loop ends for a reason of the stream's own
    for (int call = 0; call < call_cap; ++call) {
        size_t remaining = p.stream_length - position;
        size_t input_piece =
            whole ? remaining
                  : std::min(piece_size(p.input_pieces[call & 3], remaining), remaining);
        size_t output_piece =
            whole ? whole_output_piece : piece_size(p.output_pieces[call & 3], whole_output_piece);
        int flush = whole ? FLUSH_NONE : (p.flushes >> (2 * (call & 3))) & 3;
        auto c = offer(s, p, position, input_piece, output_piece, o.output,
                       [flush](codec_stream &x) { return inflate(&x, flush); });
        o.consumed = position;
        if (o.output.size() >= output_cap) {
            o.how = ending::capped;
            break;
        }
        if (c.result == RESULT_STREAM_END) {
            o.how = ending::stream_end;
            // A finished stream stays finished and takes nothing more.
            size_t before = position;
            auto again = offer(s, p, position, p.stream_length - position, 1, o.output,
                               [](codec_stream &x) { return inflate(&x, FLUSH_NONE); });
            FUZZ_REQUIRE(again.result == RESULT_STREAM_END && position == before &&
                         again.produced == 0);
            break;
        }
        if (c.result == RESULT_NEED_DICTIONARY) {
            FUZZ_REQUIRE(!p.raw && !dictionary_refused);
            // The identifier is the four bytes just taken.
            FUZZ_REQUIRE(position >= 6 && s.checksum == load_msb32(p.stream + position - 4));
            if (p.give_dictionary) {
                bool right = adler32(adler32(0, nullptr, 0), p.dictionary,
                                     static_cast<uint32_t>(p.dictionary_length)) == s.checksum;
                int d = inflateSetDictionary(&s, p.dictionary,
                                             static_cast<uint32_t>(p.dictionary_length));
                FUZZ_REQUIRE(d == (right ? RESULT_OK : RESULT_DATA_ERROR));
                dictionary_refused = !right;
            } else {
                dictionary_refused = true;
            }
            continue;
        }
        if (c.result == RESULT_STREAM_ERROR) {
            // Only a stream that waits for its dictionary refuses to go on.
            FUZZ_REQUIRE(dictionary_refused && std::strcmp(s.message, "need dictionary") == 0);
            continue;
        }
        if (c.result == RESULT_MEMORY_ERROR) {
            FUZZ_REQUIRE(!whole && p.fail_allocation && budget.refused > 0);
            budget.relent();
            continue;
        }
        if (c.result == RESULT_DATA_ERROR) {
            // A broken stream stays broken and takes nothing more.
            size_t before = position;
            auto again = offer(s, p, position, p.stream_length - position, 1, o.output,
                               [](codec_stream &x) { return inflate(&x, FLUSH_NONE); });
            FUZZ_REQUIRE(again.result == RESULT_DATA_ERROR && position == before &&
                         again.produced == 0);
            if (!whole && p.sync_after_error) {
                o.synced = true;
                if (resynchronise(s, p, position, call, o.output)) {
                    dictionary_refused = false;
                    continue;
                }
            }
            o.how = ending::data_error;
            break;
        }
        if (c.consumed == 0 && c.produced == 0 && position == p.stream_length) {
            if (++stalls >= 3) {
                o.how = ending::stalled;
                break;
            }
        } else {
            stalls = 0;
        }
    }
    o.consumed = position;
    FUZZ_REQUIRE(inflateEnd(&s) == RESULT_OK);
    FUZZ_REQUIRE(s.internal == nullptr && budget.live == 0);
    return o;
}

plan read_plan(const uint8_t *data, size_t size) {
    fuzz_input in(data, size);
    plan p;
    uint8_t settings = in.byte();
    p.raw = settings & 1;
    p.window_bits = 8 + ((settings >> 1) & 7);
    p.give_dictionary = settings & 0x10;
    p.sync_after_error = settings & 0x20;
    p.fail_allocation = settings & 0x40;
    p.fail_onwards = settings & 0x80;
    for (auto &piece : p.input_pieces) piece = in.byte();
    for (auto &piece : p.output_pieces) piece = in.byte();
    p.flushes = in.byte();
    p.fail_at = in.byte();
    if (p.give_dictionary) p.dictionary = in.take(in.byte() * 4u, p.dictionary_length);
    p.stream = in.rest();
    p.stream_length = in.left();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const plan p = read_plan(data, size);
    outcome pieces = decode(p, false);
    if (pieces.synced) {
        if (qelt_fuzz::verbose())
            std::fprintf(stderr, "  resynchronised: %zu out\n", pieces.output.size());
        return 0;
    }
    outcome whole = decode(p, true);

    if (qelt_fuzz::verbose()) {
        static const char *const names[] = {"stream end", "data error", "stalled", "capped"};
        std::fprintf(stderr, "  pieces: %s after %zu bytes, %zu out; whole: %s, %zu out\n",
                     names[static_cast<int>(pieces.how)], pieces.consumed, pieces.output.size(),
                     names[static_cast<int>(whole.how)], whole.output.size());
    }
    // The same bytes, however the buffers were cut.
    size_t common = std::min(pieces.output.size(), whole.output.size());
    FUZZ_REQUIRE(std::equal(pieces.output.begin(), pieces.output.begin() + common,
                            whole.output.begin()));
    if (pieces.how != ending::capped && whole.how != ending::capped) {
        FUZZ_REQUIRE(pieces.how == whole.how);
        // Damage found while decoded bytes still waited in the window for
        // output room loses them (a broken stream delivers nothing more), so
        // only a good stream must give everything, ending at the same byte.
        if (pieces.how != ending::data_error)
            FUZZ_REQUIRE(pieces.output.size() == whole.output.size());
        if (pieces.how == ending::stream_end) FUZZ_REQUIRE(pieces.consumed == whole.consumed);
    }

    // A wrapped stream ends only when its trailer matches what was delivered.
    if (whole.how == ending::stream_end && !p.raw) {
        FUZZ_REQUIRE(whole.consumed >= 6);
        uint32_t check = adler32(adler32(0, nullptr, 0), whole.output.data(),
                                 static_cast<uint32_t>(whole.output.size()));
        FUZZ_REQUIRE(check == load_msb32(p.stream + whole.consumed - 4));
    }
    return 0;
}
