// compress_test.cpp: the one-shot calls compress and uncompress: round trips
// checked by an independent decoder, output space to the byte, damaged,
// truncated and dictionary-needing input, and empty input.

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using qelt_test::bytes;

// Starts with room for the data plus a thousandth of it plus 64 bytes, so 100000 bytes get 100164
// and empty input still gets 64. The length goes in as the space available and comes back as the
// bytes used, and the resize trims to that. A failed call is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value.
bytes compressed(const bytes &data) {
    uint32_t length = static_cast<uint32_t>(data.size() + data.size() / 1000 + 64);
    bytes out(length);
    EXPECT_EQ(compress(out.data(), &length, data.data(), static_cast<uint32_t>(data.size())),
              RESULT_OK);
    out.resize(length);
    return out;
}

// Reads four bytes at p, so the caller must have that many. The first three are widened to
// unsigned before the shift; a plain byte would promote to int, and a top byte of 0x80 or more
// would then be shifted into the sign bit.
uint32_t big_endian32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A wrapped stream around raw DEFLATE data, with the trailer `original` calls for.
bytes wrapped(const bytes &raw, const bytes &original) {
    // Read as one big-endian number, 0x789c is 30876, or 31 times 996, so the pair passes the
    // header check.
    bytes out = {0x78, 0x9c};
    out.insert(out.end(), raw.begin(), raw.end());
    uint32_t check = adler32(1, original.data(), static_cast<uint32_t>(original.size()));
    // Shifts of 24, 16, 8 and 0 write the check value most significant byte first, the order
    // big_endian32 reads back.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(check >> shift));
    return out;
}

// The body of a wrapped stream in a gzip member, for the independent tools.
bytes as_gzip_member(const bytes &packed, const bytes &original) {
    // Drops the two header bytes and the four check bytes, so the input must be at least six bytes
    // long. A gzip trailer holds other values than the Adler-32 removed here, which is why the
    // original data goes along.
    return qelt_test::gzip_member(bytes(packed.begin() + 2, packed.end() - 4), original);
}

// The shapes that take different paths: nothing at all, a single byte, repetitive text, random
// bytes that hardly shrink, one long run, and a piece of a real file. The empty entry is why the
// tests below take care with null pointers and with size minus one.
std::vector<bytes> sample_inputs() {
    return {bytes{},
            bytes{'a'},
            qelt_test::text_like(100000),
            qelt_test::random_bytes(70000),
            qelt_test::run_of(200000, 0),
            qelt_test::corpus_sample("source.tar", 300000)};
}

TEST(OneShot, RoundTripIsAWrappedStreamAnIndependentDecoderReads) {
    qelt_test::require_peer("gzip");
    for (const bytes &data : sample_inputs()) {
        bytes packed = compressed(data);
        // Two header bytes and four check bytes are the least a wrapped stream can have. The test
        // must stop here when they are missing, since the subtractions of 4 below would go out of
        // range.
        ASSERT_GE(packed.size(), 6u);
        EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
        EXPECT_EQ(packed[0] & 0x0f, METHOD_DEFLATE);
        // The check value covers the uncompressed data and starts from 1, so for empty input the
        // trailer is 00 00 00 01.
        EXPECT_EQ(big_endian32(packed.data() + packed.size() - 4),
                  adler32(1, data.data(), static_cast<uint32_t>(data.size())));

        // The spare byte gives the empty case a real buffer, and trimming to the returned length
        // then shows whether the call wrote exactly the data's size.
        bytes back(data.size() + 1);
        uint32_t length = static_cast<uint32_t>(back.size());
        ASSERT_EQ(
            uncompress(back.data(), &length, packed.data(), static_cast<uint32_t>(packed.size())),
            RESULT_OK);
        back.resize(length);
        EXPECT_EQ(back, data);

        // The round trip above could hide an error that both directions share; gzip decoding the
        // same DEFLATE body cannot share it.
        auto peer = qelt_test::run_program({"gzip", "-dc"}, as_gzip_member(packed, data));
        EXPECT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(peer.out, data);
    }
}

TEST(OneShot, UncompressReadsDataAnIndependentCompressorMade) {
    qelt_test::require_peer("gzip");
    for (const bytes &data : sample_inputs()) {
        // gzip's fastest and best levels, so the decoder meets the output of two differently tuned
        // compressors.
        for (const char *level : {"-1", "-9"}) {
            auto peer = qelt_test::run_program({"gzip", "-c", "-n", level}, data);
            ASSERT_EQ(peer.status, 0);
            // Both formats carry the same DEFLATE body, so taking off gzip's wrapper and adding
            // this one yields a stream whose body this library did not make.
            bytes packed = wrapped(qelt_test::gzip_body(peer.out), data);
            // No spare byte here: for empty data the vector may hand out a null pointer along with
            // a length of 0, and the call still has to succeed.
            bytes back(data.size());
            uint32_t length = static_cast<uint32_t>(back.size());
            ASSERT_EQ(uncompress(back.data(), &length, packed.data(),
                                 static_cast<uint32_t>(packed.size())),
                      RESULT_OK);
            EXPECT_EQ(length, data.size());
            EXPECT_EQ(back, data);
        }
    }
}

// Both calls succeed with output space of exactly the result's size, and one
// byte less fails without touching the length.
TEST(OneShot, OutputSpaceExactlyEnoughAndOneByteShort) {
    for (const bytes &data : sample_inputs()) {
        // The first run only finds the exact size. The second gets precisely that much room and
        // must produce identical bytes, so the result may not depend on how much space was
        // offered.
        bytes packed = compressed(data);
        bytes out(packed.size());
        uint32_t length = static_cast<uint32_t>(packed.size());
        EXPECT_EQ(compress(out.data(), &length, data.data(), static_cast<uint32_t>(data.size())),
                  RESULT_OK);
        EXPECT_EQ(length, packed.size());
        EXPECT_EQ(out, packed);

        // After a failure the length must still hold the space that was offered, not a count of
        // what was written.
        length = static_cast<uint32_t>(packed.size() - 1);
        EXPECT_EQ(compress(out.data(), &length, data.data(), static_cast<uint32_t>(data.size())),
                  RESULT_BUFFER_ERROR);
        EXPECT_EQ(length, packed.size() - 1);

        // The storage has a spare byte so its pointer is valid for empty data, while the length
        // passed in stays exact.
        bytes back(data.size() + 1);
        length = static_cast<uint32_t>(data.size());
        EXPECT_EQ(
            uncompress(back.data(), &length, packed.data(), static_cast<uint32_t>(packed.size())),
            RESULT_OK);
        EXPECT_EQ(length, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));

        // With empty data, size minus one would wrap round to the largest value and offer huge
        // space instead of too little.
        if (data.empty()) continue;
        length = static_cast<uint32_t>(data.size() - 1);
        EXPECT_EQ(
            uncompress(back.data(), &length, packed.data(), static_cast<uint32_t>(packed.size())),
            RESULT_BUFFER_ERROR);
        EXPECT_EQ(length, data.size() - 1);
    }
}

TEST(OneShot, TruncatedInputIsABufferErrorAtEveryCut) {
    bytes data = qelt_test::text_like(20000);
    bytes packed = compressed(data);
    // Every cut near the two ends (header, last block, trailer), a sample between.
    for (size_t cut = 0; cut < packed.size();
         cut += (cut < 16 || cut + 16 > packed.size()) ? 1 : 37) {
        bytes out(data.size());
        uint32_t length = static_cast<uint32_t>(out.size());
        // The output has room for all the data, so the buffer error can only come from input that
        // ran out.
        EXPECT_EQ(uncompress(out.data(), &length, packed.data(), static_cast<uint32_t>(cut)),
                  RESULT_BUFFER_ERROR)
            << "cut at " << cut;
        EXPECT_EQ(length, out.size());
    }
}

TEST(OneShot, DamagedInputIsADataError) {
    bytes data = qelt_test::text_like(5000);
    const bytes good = compressed(data);
    // Each entry replaces one byte. 0x77 leaves 7 in the low four bits where deflate is 8;
    // flipping the lowest bit of the second byte moves the header off its multiple of 31; 0x07 is
    // binary 111, a final block of type 3; and the trailer change can be noticed only after all
    // data has been decoded.
    const struct {
        const char *what;
        size_t position;
        uint8_t value;
    } damages[] = {
        {"method other than deflate", 0, 0x77},
        {"header check", 1, static_cast<uint8_t>(good[1] ^ 1)},
        {"reserved block type", 2, 0x07},
        {"trailer", good.size() - 1, static_cast<uint8_t>(good.back() ^ 0x40)},
    };
    for (const auto &damage : damages) {
        // Starts again from the good stream each time, so only one fault is present per case.
        bytes packed = good;
        packed[damage.position] = damage.value;
        bytes out(data.size());
        uint32_t length = static_cast<uint32_t>(out.size());
        EXPECT_EQ(
            uncompress(out.data(), &length, packed.data(), static_cast<uint32_t>(packed.size())),
            RESULT_DATA_ERROR)
            << damage.what;
        // Holds for the trailer case too, where the output had been decoded in full before the
        // fault was found.
        EXPECT_EQ(length, out.size()) << damage.what;
    }
}

TEST(OneShot, StreamAskingForADictionaryIsReported) {
    const uint8_t dictionary[] = "a preset dictionary";
    // The identifier is the Adler-32 of the dictionary's 19 characters; the subtraction leaves out
    // the literal's closing null.
    uint32_t id = adler32(1, dictionary, sizeof dictionary - 1);
    // 78 BB: a 32 KiB window, the default level bits and the dictionary flag.
    bytes packed = {0x78, 0xbb};
    for (int shift = 24; shift >= 0; shift -= 8)
        packed.push_back(static_cast<uint8_t>(id >> shift));
    // 03 00 is an empty final block with fixed codes and the last four bytes are the Adler-32 of
    // no data. The stream is thus complete, and the dictionary is all it lacks.
    packed.insert(packed.end(), {0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    bytes out(64);
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, packed.data(), static_cast<uint32_t>(packed.size())),
              RESULT_NEED_DICTIONARY);
    EXPECT_EQ(length, out.size());
}

TEST(OneShot, EmptyAndMissingInput) {
    uint8_t out[16];
    uint32_t length = sizeof out;
    const uint8_t none[1] = {0};
    // A valid pointer with no bytes counts as a stream cut short, while a null pointer is a misuse
    // even when the length is 0.
    EXPECT_EQ(uncompress(out, &length, none, 0), RESULT_BUFFER_ERROR);
    EXPECT_EQ(length, sizeof out);
    EXPECT_EQ(uncompress(out, &length, nullptr, 0), RESULT_STREAM_ERROR);
    EXPECT_EQ(compress(out, &length, nullptr, 5), RESULT_STREAM_ERROR);
    // The remaining calls pass a null output or a null length pointer, and the one length variable
    // must come through all the refusals unchanged.
    EXPECT_EQ(compress(nullptr, &length, none, 1), RESULT_STREAM_ERROR);
    EXPECT_EQ(length, sizeof out);
    EXPECT_EQ(compress(out, nullptr, none, 1), RESULT_STREAM_ERROR);
    EXPECT_EQ(uncompress(out, nullptr, none, 1), RESULT_STREAM_ERROR);
}

}  // namespace
