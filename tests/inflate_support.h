// inflate_support.h: helpers of the decompressor tests: a bit writer for
// hand-built DEFLATE streams, canonical codes, the RFC 1950 wrapper, and a
// driver that feeds a decoder in pieces of chosen sizes, and a record of
// every call of a decode in pieces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qelt.h"
#include "test_support.h"

namespace qelt_test {

// Writes DEFLATE bits least significant first; Huffman codes go first bit first.
struct bit_writer {
    bytes out;
    uint64_t pending = 0;
    int count = 0;

    bit_writer &bits(uint32_t value, int n) {
        pending |= static_cast<uint64_t>(value & ((1ull << n) - 1)) << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(pending));
            pending >>= 8;
            count -= 8;
        }
        return *this;
    }
    // A prefix code value of `length` bits, most significant bit first in the stream.
    bit_writer &code(uint32_t value, int length) {
        uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((value >> i) & 1) << (length - 1 - i);
        return bits(reversed, length);
    }
    bit_writer &align() {
        if (count > 0) bits(0, 8 - count);
        return *this;
    }
    bit_writer &raw(const bytes &data) {
        align();
        out.insert(out.end(), data.begin(), data.end());
        return *this;
    }
    // A stored block holding `data`.
    bit_writer &stored(const bytes &data, bool last) {
        bits(last, 1).bits(0, 2).align();
        uint32_t n = static_cast<uint32_t>(data.size());
        bits(n, 16).bits(~n, 16);
        return raw(data);
    }
    // Fixed-code symbols (RFC 1951, 3.2.6).
    bit_writer &fixed_symbol(uint32_t symbol) {
        if (symbol < 144) return code(0x30 + symbol, 8);
        if (symbol < 256) return code(0x190 + symbol - 144, 9);
        if (symbol < 280) return code(symbol - 256, 7);
        return code(0xc0 + symbol - 280, 8);
    }
    bit_writer &fixed_header(bool last) { return bits(last, 1).bits(1, 2); }
    bit_writer &fixed_literals(const bytes &data) {
        for (uint8_t b : data) fixed_symbol(b);
        return *this;
    }
    // A match in a fixed block: length 3 to 258, distance 1 to 32768.
    bit_writer &fixed_match(uint32_t length, uint32_t distance) {
        static const uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                 15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint16_t distance_base[30] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        int l = 28;
        while (length_base[l] > length) --l;
        fixed_symbol(257 + l);
        int extra = l < 8 || l == 28 ? 0 : (l - 4) / 4;
        bits(length - length_base[l], extra);
        int d = 29;
        while (distance_base[d] > distance) --d;
        code(d, 5);
        bits(distance - distance_base[d], d < 4 ? 0 : (d - 2) / 2);
        return *this;
    }
    bytes finish() {
        align();
        return out;
    }
};

// Canonical prefix codes from code lengths (RFC 1951, 3.2.2).
inline std::vector<uint32_t> canonical_codes(const std::vector<int> &lengths) {
    int count[16] = {};
    for (int l : lengths) count[l]++;
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
    return codes;
}

// The header of a dynamic block up to the code lengths: the counts and the
// code-length code (lengths indexed by code-length symbol 0 to 18).
struct dynamic_header {
    int hlit = 0, hdist = 0, hclen = 15;
    std::vector<int> length_code = std::vector<int>(19, 0);

    void write(bit_writer &w, bool last) const {
        static const int order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
        w.bits(last, 1).bits(2, 2).bits(hlit, 5).bits(hdist, 5).bits(hclen, 4);
        for (int i = 0; i < hclen + 4; ++i) w.bits(length_code[order[i]], 3);
    }
    // One code-length symbol with its extra bits.
    void symbol(bit_writer &w, int symbol, uint32_t extra = 0) const {
        auto codes = canonical_codes(length_code);
        w.code(codes[symbol], length_code[symbol]);
        if (symbol == 16) w.bits(extra, 2);
        if (symbol == 17) w.bits(extra, 3);
        if (symbol == 18) w.bits(extra, 7);
    }
};

// A complete dynamic block: the given literal/length and distance lengths are
// sent with a code-length code in which every length 0 to 15 has 4 or 5 bits.
inline void write_dynamic_lengths(bit_writer &w, const std::vector<int> &literal_lengths,
                                  const std::vector<int> &distance_lengths, bool last,
                                  dynamic_header *out_header = nullptr) {
    dynamic_header h;
    h.hlit = static_cast<int>(literal_lengths.size()) - 257;
    h.hdist = static_cast<int>(distance_lengths.size()) - 1;
    // Symbols 0 to 12 at 4 bits (13/16 of the code space) and 13 to 18 at 5
    // bits (6/32): a complete code.
    for (int s = 0; s < 19; ++s) h.length_code[s] = s < 13 ? 4 : 5;
    h.write(w, last);
    for (int l : literal_lengths) h.symbol(w, l);
    for (int l : distance_lengths) h.symbol(w, l);
    if (out_header) *out_header = h;
}

inline bytes wrap_stream(const bytes &raw, const bytes &original) {
    bytes out;
    out.reserve(raw.size() + 6);
    out.push_back(0x78);
    out.push_back(0x01);
    out.insert(out.end(), raw.begin(), raw.end());
    uint32_t a = adler32(1, original.data(), static_cast<uint32_t>(original.size()));
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(a >> (8 * i)));
    return out;
}

// The outcome of decoding a whole stream.
struct decode_outcome {
    int result = 0;  // the last result that was not RESULT_OK
    bytes output;
    const char *message = nullptr;
    uint32_t input_total = 0;
    uint32_t output_total = 0;
    uint32_t input_left = 0;  // input bytes not taken at the end
    uint32_t checksum = 0;
    bool totals_consistent = true;  // output_total and checksum matched what was delivered
};

// Decodes `input` offering at most `in_piece` input bytes and `out_piece`
// bytes of output space per call (0: random pieces from `seed`), until the
// stream ends, fails, or makes no progress with all input offered.  The
// stream starts as `s` (its allocation hooks, say).
inline decode_outcome decode_stream(const bytes &input, int window_bits, size_t in_piece,
                                    size_t out_piece, uint32_t seed = 1, codec_stream s = {}) {
    decode_outcome o;
    o.result = inflateInit2(&s, window_bits);
    if (o.result != RESULT_OK) return o;
    std::mt19937 gen(seed);
    static const uint8_t empty = 0;
    size_t pos = 0;
    bytes buffer;
    bool wrapped = window_bits > 0;
    uint32_t running = 1;
    for (;;) {
        size_t in_n = in_piece ? in_piece : 1 + gen() % 4096;
        size_t out_n = out_piece ? out_piece : 1 + gen() % 8192;
        in_n = std::min(in_n, input.size() - pos);
        buffer.assign(out_n, 0);
        s.input_next = in_n ? input.data() + pos : &empty;
        s.input_available = static_cast<uint32_t>(in_n);
        s.output_next = buffer.data();
        s.output_available = static_cast<uint32_t>(out_n);
        int r = inflate(&s, FLUSH_NONE);
        pos += in_n - s.input_available;
        o.output.insert(o.output.end(), buffer.data(), s.output_next);
        running =
            adler32(running, buffer.data(), static_cast<uint32_t>(s.output_next - buffer.data()));
        if (s.output_total != o.output.size()) o.totals_consistent = false;
        // While the body is decoded the checksum follows the delivered bytes;
        // it restarts at 1 when the body ends.
        if (wrapped && r == RESULT_OK && s.checksum != running && s.checksum != 1)
            o.totals_consistent = false;
        o.result = r;
        // Every piece offers output space, so no progress means the end.
        if (r != RESULT_OK) break;
    }
    o.message = s.message;
    o.input_total = s.input_total;
    o.output_total = s.output_total;
    o.input_left = static_cast<uint32_t>(input.size() - pos);
    o.checksum = s.checksum;
    inflateEnd(&s);
    return o;
}

// What a caller sees of one inflate call.
struct call_record {
    int result;
    size_t input_taken, output_made;
    uint32_t input_total, output_total, checksum;
    std::string message;
    bytes buffer;  // the bytes delivered

    bool operator==(const call_record &) const = default;
};

// Every call of a decode with input and output offered in pieces from `seed`;
// output pieces lie around the size from which the decoder writes straight
// into them (small, near 1024, large).
inline std::vector<call_record> trace_decode(const bytes &input, int window_bits, uint32_t seed) {
    std::vector<call_record> calls;
    codec_stream s{};
    if (inflateInit2(&s, window_bits) != RESULT_OK) return calls;
    std::mt19937 gen(seed);
    static const uint8_t empty = 0;
    size_t pos = 0;
    for (int n = 0; n < 100000; ++n) {
        size_t in_n =
            std::min<size_t>(gen() % 3 ? 1 + gen() % 20000 : 1 + gen() % 64, input.size() - pos);
        static const size_t near[] = {1, 300, 1000, 1023, 1024, 1025, 1100, 1400, 2048};
        size_t out_n = gen() % 3 == 0 ? near[gen() % 9] : 1 + gen() % 70000;
        call_record c{};
        c.buffer.assign(out_n, 0xa5);
        s.input_next = in_n ? input.data() + pos : &empty;
        s.input_available = static_cast<uint32_t>(in_n);
        s.output_next = c.buffer.data();
        s.output_available = static_cast<uint32_t>(out_n);
        c.result = inflate(&s, FLUSH_NONE);
        c.input_taken = in_n - s.input_available;
        c.output_made = static_cast<size_t>(s.output_next - c.buffer.data());
        c.input_total = s.input_total;
        c.output_total = s.output_total;
        c.checksum = s.checksum;
        c.message = s.message ? s.message : "";
        // Past output_next the offered room holds nothing of meaning.
        c.buffer.resize(c.output_made);
        pos += c.input_taken;
        calls.push_back(c);
        if (c.result != RESULT_OK && c.result != RESULT_BUFFER_ERROR) break;
        if (c.result == RESULT_BUFFER_ERROR && pos == input.size()) break;
    }
    inflateEnd(&s);
    return calls;
}

}  // namespace qelt_test
