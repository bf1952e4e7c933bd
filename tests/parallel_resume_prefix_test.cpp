// parallel_resume_prefix_test.cpp: the bits that bring a fresh raw inflate
// stream to a place inside another stream, held against the library's
// inflate: a block boundary at each of the eight bits of a byte, a stored
// block's length field, and the end of a stream with its trailer after it.
#include <gtest/gtest.h>

#include <cstring>

#include "parallel/resume_prefix.h"
#include "qelt.h"
#include "test_support.h"

using namespace qelt_test;
using qelt::parallel::append_resume_prefix;
using qelt::parallel::resume_kind;

namespace {

// Inflates `input` as a raw stream: the bytes, the result, and the input
// left over after the stream's end.
struct inflated {
    bytes out;
    int result;
    size_t left;
};

inflated inflate_raw(const bytes &input) {
    inflated r{{}, RESULT_OK, 0};
    codec_stream s{};
    EXPECT_EQ(inflateInit2(&s, -15), RESULT_OK);
    s.input_next = input.data();
    s.input_available = static_cast<uint32_t>(input.size());
    uint8_t piece[4096];
    do {
        s.output_next = piece;
        s.output_available = sizeof piece;
        r.result = inflate(&s, FLUSH_NONE);
        r.out.insert(r.out.end(), piece, piece + (sizeof piece - s.output_available));
    } while (r.result == RESULT_OK);
    r.left = s.input_available;
    inflateEnd(&s);
    return r;
}

bytes prefix(const bytes &history, unsigned bit, resume_kind kind, uint8_t byte) {
    std::vector<std::byte> p;
    append_resume_prefix(p, history.data(), static_cast<uint32_t>(history.size()), bit, kind, byte);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(p.data());
    return bytes(b, b + p.size());
}

// Data compressed with `history` as its dictionary, so that it copies from
// it: a raw stream that begins with a block header at its first bit (a
// wrapped stream takes the dictionary; its header, with the dictionary's
// identifier, and its trailer come off).
bytes deflate_after(const bytes &history, const bytes &data) {
    codec_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, METHOD_DEFLATE, 15, 8, STRATEGY_DEFAULT), RESULT_OK);
    if (!history.empty()) {
        EXPECT_EQ(deflateSetDictionary(&s, history.data(), static_cast<uint32_t>(history.size())),
                  RESULT_OK);
    }
    bytes raw(data.size() + 1024);
    s.input_next = data.data();
    s.input_available = static_cast<uint32_t>(data.size());
    s.output_next = raw.data();
    s.output_available = static_cast<uint32_t>(raw.size());
    EXPECT_EQ(deflate(&s, FLUSH_FINISH), RESULT_STREAM_END);
    raw.resize(s.output_total - 4);
    raw.erase(raw.begin(), raw.begin() + (history.empty() ? 2 : 6));
    deflateEnd(&s);
    return raw;
}

TEST(ResumePrefix, BringsInflateToABlockAtEveryBit) {
    bytes history = text_like(32768, 3);
    bytes data = concatenated({bytes(history.end() - 5000, history.end()), text_like(20000, 4)});
    bytes raw = deflate_after(history, data);
    for (size_t count : {size_t{0}, size_t{100}, history.size()}) {
        bytes kept(history.end() - static_cast<ptrdiff_t>(count), history.end());
        bytes stream = count == history.size() ? raw : deflate_after(kept, data);
        for (unsigned bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(std::to_string(count) + " bytes of history, block at bit " +
                         std::to_string(bit));
            // The stream moved `bit` bits up, below it bits of whatever came
            // before (ones, here).
            bytes shifted(stream.size() + 1, 0);
            for (size_t i = 0; i < stream.size(); ++i) {
                shifted[i] |= static_cast<uint8_t>(stream[i] << bit);
                shifted[i + 1] |= static_cast<uint8_t>(bit ? stream[i] >> (8 - bit) : 0);
            }
            shifted[0] |= static_cast<uint8_t>((1u << bit) - 1);
            bytes input = prefix(kept, bit, resume_kind::block, shifted[0]);
            input.insert(input.end(), shifted.begin() + (bit ? 1 : 0), shifted.end());
            inflated r = inflate_raw(input);
            EXPECT_EQ(r.result, RESULT_STREAM_END);
            EXPECT_TRUE(r.out == concatenated({kept, data}));
        }
    }
}

TEST(ResumePrefix, BringsInflateToAStoredLengthAndToAStreamsEnd) {
    bytes history = text_like(1000, 5);
    bytes stored = {5,   0,   0xfa, 0xff, 'h', 'e',
                    'l', 'l', 'o',  0x03, 0x00};  // + an empty last block
    bytes input = concatenated({prefix(history, 0, resume_kind::stored_length, 0), stored});
    inflated r = inflate_raw(input);
    EXPECT_EQ(r.result, RESULT_STREAM_END);
    EXPECT_TRUE(r.out == concatenated({history, bytes{'h', 'e', 'l', 'l', 'o'}}));

    bytes trailer = {1, 2, 3, 4, 5, 6, 7, 8};
    r = inflate_raw(concatenated({prefix(history, 0, resume_kind::member_end, 0), trailer}));
    EXPECT_EQ(r.result, RESULT_STREAM_END);
    EXPECT_TRUE(r.out == history);
    EXPECT_EQ(r.left, trailer.size());
}

}  // namespace
