// coverage_gaps_test.cpp: paths the rest of the suite left unrun, each tested
// for the fault it could hide: a deferred byte lost at a change of level, a
// dictionary longer than the window, a raw stream's end read past, and gzip
// headers cut short inside their optional fields.
#include <gtest/gtest.h>

#include "test_support.h"

using qelt_test::bytes;

namespace {

bytes inflate_with(const bytes &compressed, int window_bits, size_t expected,
                   const bytes *dictionary = nullptr) {
    qelt_test::whole_inflate w =
        qelt_test::inflate_whole(compressed, window_bits, expected, FLUSH_NONE, dictionary);
    EXPECT_EQ(w.init, RESULT_OK);
    EXPECT_EQ(w.dictionary, RESULT_OK);
    EXPECT_EQ(w.result, RESULT_STREAM_END);
    EXPECT_EQ(w.input_total, compressed.size());
    return w.output;
}

// The lazy routine defers a byte while it looks for a longer match; a change
// to the greedy or stored routine whose flush runs out of output room (the
// room given to deflateParams, from none to a few bytes) must still emit it.
TEST(CoverageGaps, LevelChangeWithFlushCutShortKeepsTheDeferredByte) {
    const bytes data = qelt_test::text_like(6000, 11);
    // At memory level 1 a block ends every 128 symbols, so one often ends
    // among the bytes the flush still has to take, with the byte deferred.
    for (int memory_level : {1, 8})
        for (int from : {6, 9})
            for (int to : {0, 1, 3})
                for (uint32_t room = 0; room <= 6; ++room)
                    for (size_t split = 1000; split < 1400; split += 37) {
                        codec_stream s{};
                        ASSERT_EQ(deflateInit2(&s, from, METHOD_DEFLATE, 15, memory_level,
                                               STRATEGY_DEFAULT),
                                  RESULT_OK);
                        bytes out(data.size() + 1024);
                        s.input_next = data.data();
                        s.input_available = static_cast<uint32_t>(split);
                        s.output_next = out.data();
                        s.output_available = static_cast<uint32_t>(out.size());
                        ASSERT_EQ(deflate(&s, FLUSH_NONE), RESULT_OK);
                        s.output_available = room;
                        int r = deflateParams(&s, to, STRATEGY_DEFAULT);
                        ASSERT_TRUE(r == RESULT_OK || r == RESULT_BUFFER_ERROR) << r;
                        s.output_available =
                            static_cast<uint32_t>(out.data() + out.size() - s.output_next);
                        s.input_next = data.data() + split;
                        s.input_available = static_cast<uint32_t>(data.size() - split);
                        ASSERT_EQ(deflate(&s, FLUSH_FINISH), RESULT_STREAM_END);
                        out.resize(s.output_total);
                        ASSERT_EQ(deflateEnd(&s), RESULT_OK);
                        ASSERT_EQ(inflate_with(out, 15, data.size()), data)
                            << "level " << from << " to " << to << ", room " << room << ", split "
                            << split;
                    }
}

// A dictionary longer than the window's reach: only its tail is kept, the
// identifier still covers all of it, and matches into the tail decode with
// the whole dictionary given to the decompressor.
TEST(CoverageGaps, DictionaryLongerThanTheWindow) {
    const bytes dictionary = qelt_test::text_like(3000, 21);
    // Data that repeats the dictionary's last bytes.
    bytes data(dictionary.end() - 200, dictionary.end());
    bytes more = qelt_test::text_like(500, 22);
    data.insert(data.end(), more.begin(), more.end());
    for (int window_bits : {9, 10, 15}) {
        codec_stream s{};
        ASSERT_EQ(deflateInit2(&s, 6, METHOD_DEFLATE, window_bits, 8, STRATEGY_DEFAULT), RESULT_OK);
        ASSERT_EQ(
            deflateSetDictionary(&s, dictionary.data(), static_cast<uint32_t>(dictionary.size())),
            RESULT_OK);
        bytes out(data.size() + 256);
        s.input_next = data.data();
        s.input_available = static_cast<uint32_t>(data.size());
        s.output_next = out.data();
        s.output_available = static_cast<uint32_t>(out.size());
        ASSERT_EQ(deflate(&s, FLUSH_FINISH), RESULT_STREAM_END);
        out.resize(s.output_total);
        ASSERT_EQ(deflateEnd(&s), RESULT_OK);
        uint32_t id = adler32(adler32(0, nullptr, 0), dictionary.data(),
                              static_cast<uint32_t>(dictionary.size()));
        ASSERT_GE(out.size(), 6u);
        EXPECT_EQ(out[1] & 0x20, 0x20);
        EXPECT_EQ(
            (uint32_t{out[2]} << 24) | (uint32_t{out[3]} << 16) | (uint32_t{out[4]} << 8) | out[5],
            id);
        EXPECT_EQ(inflate_with(out, window_bits, data.size(), &dictionary), data)
            << "window bits " << window_bits;
        // The repeat of the dictionary's tail is found: far smaller than
        // the data stored.
        EXPECT_LT(out.size(), data.size() / 2 + 20);
    }
}

// A raw stream followed by other bytes ends exactly after its last byte,
// whether its input comes whole or a byte at a time, and whether its last
// code is decoded by the fast or the careful decoder.
TEST(CoverageGaps, RawStreamEndsAtItsLastByte) {
    const bytes tail = {'T', 'R', 'A', 'I', 'L', 'E', 'R', 0, 0xFF, 0x1F, 0x8B};
    for (size_t size : {size_t{0}, size_t{1}, size_t{5}, size_t{40}, size_t{3000}})
        for (int level : {0, 1, 6})
            for (size_t cut : {size_t{0}, size_t{2}, size_t{11}}) {
                const bytes data = qelt_test::text_like(size, static_cast<uint32_t>(size));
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

// A gzip header whose optional fields are cut short, at every byte: the read
// fails as damaged data (never a crash, never data from the header's bytes).
TEST(CoverageGaps, GzipHeaderCutShortInsideItsFields) {
    qelt_test::temp_dir dir;
    const bytes full = {0x1F, 0x8B, 8,   4 | 8 | 16 | 2,
                        0,    0,    0,   0,
                        0,    3,    3,   0,
                        'x',  'y',  'z',  // FEXTRA: length 3
                        'n',  'a',  'm', 'e',
                        0,            // FNAME
                        'c',  0,      // FCOMMENT
                        0x12, 0x34};  // FHCRC
    for (size_t cut = 3; cut < full.size(); ++cut) {
        const std::string path = dir.file("cut.gz");
        qelt_test::write_file(path, bytes(full.begin(), full.begin() + cut));
        gzip_file *f = gzopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t buffer[64];
        EXPECT_EQ(gzread(f, buffer, sizeof buffer), -1) << "cut at " << cut;
        int code = 0;
        EXPECT_NE(gzerror(f, &code), nullptr);
        EXPECT_EQ(code, RESULT_DATA_ERROR) << "cut at " << cut;
        EXPECT_EQ(gzclose(f), RESULT_DATA_ERROR);
    }
}

}  // namespace
