// cpp_api_test.cpp: the C++ layer of qelt.hpp: whole-buffer calls, the
// streaming classes in odd pieces, dictionaries, gzip files and iostreams, and
// the exceptions that damaged input raises.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <type_traits>

#include "deflate_support.h"
#include "qelt.hpp"
#include "robust_support.h"
#include "test_support.h"

namespace {

using qelt_test::bytes;
using byte_vector = std::vector<std::byte>;

// Borrows the vector's storage without copying, so the vector must outlive the view and must not
// grow while the view is in use.
std::span<const std::byte> view(const bytes &b) { return std::as_bytes(std::span(b)); }

// Makes a copy in the element type the test helpers use, so results of the C++ layer can be
// compared with their data and passed to them.
bytes plain(std::span<const std::byte> b) {
    auto p = reinterpret_cast<const uint8_t *>(b.data());
    return bytes(p, p + b.size());
}

// The code of the qelt::Error that `action` throws, or 0 when it throws none.
template <class Action>
int error_code(Action action, std::string *message = nullptr) {
    // Just qelt::Error is caught; an exception of another type leaves the function and makes the
    // test fail. When nothing is thrown the message keeps its earlier content, so callers that
    // read it also check the code.
    try {
        action();
    } catch (const qelt::Error &e) {
        // The text is copied because the exception object ends with this handler.
        if (message != nullptr) *message = e.what();
        return e.code();
    }
    return 0;
}

// Piece sizes that do not line up with any buffer of the library or the layer.
constexpr size_t odd_pieces[] = {1, 7, 4093, 2, 65537, 333, 1, 12289};

// Calls piece with an offset and a length, going round the size list until the total is covered
// and trimming the last piece to fit. A total of 10 gives (0, 1), (1, 7) and (8, 2); a total of 0
// makes no call.
template <class Piece>
void in_odd_pieces(size_t total, Piece piece) {
    size_t done = 0;
    for (size_t i = 0; done < total; ++i) {
        size_t n = std::min(odd_pieces[i % std::size(odd_pieces)], total - done);
        piece(done, n);
        done += n;
    }
}

// Checked while compiling: each object is the one owner of its engine or file, so copying must be
// impossible, and handing it over must not throw.
static_assert(!std::is_copy_constructible_v<qelt::Compressor>);
static_assert(!std::is_copy_constructible_v<qelt::Decompressor>);
static_assert(!std::is_copy_constructible_v<qelt::GzipFile>);
static_assert(std::is_nothrow_move_constructible_v<qelt::Compressor>);
static_assert(std::is_nothrow_move_constructible_v<qelt::Decompressor>);
static_assert(std::is_nothrow_move_constructible_v<qelt::GzipFile>);
static_assert(std::is_nothrow_move_assignable_v<qelt::GzipFile>);

// ---- whole-buffer calls

struct OneShotCase {
    // Also becomes part of the GoogleTest test name, so it must be unique within the list and use
    // only letters, digits and underscores.
    const char *name;
    qelt::CompressOptions options;
    bytes header;  // the first two bytes; none for a raw stream
};

// Test names show the case's name, not its bytes.
void PrintTo(const OneShotCase &c, std::ostream *os) { *os << c.name; }

class CppOneShotOptions : public testing::TestWithParam<OneShotCase> {};

// Every option reaches the engine (the header shows level and window), and
// the output decodes back, by the tests' independent reader and by the
// layer, with inputs that shrink and inputs that grow.
TEST_P(CppOneShotOptions, RoundTrips) {
    // Each case goes through three inputs: an empty one, text that shrinks, and random bytes that
    // cannot shrink and so need more output than input.
    const OneShotCase &param = GetParam();
    const qelt::CompressOptions &options = param.options;
    for (const bytes &input :
         {bytes{}, qelt_test::text_like(200000), qelt_test::random_bytes(70000)}) {
        byte_vector packed = qelt::compress(view(input), options);
        // A wrapped stream must start with the expected two bytes. A raw one has no header to
        // compare, so it is enough that the reader of wrapped streams refuses it.
        if (!param.header.empty())
            EXPECT_EQ(plain(std::span(packed).first(2)), param.header);
        else
            EXPECT_EQ(error_code([&] { qelt::uncompress(packed); }), RESULT_DATA_ERROR);
        // The independent reader takes bare DEFLATE data, so the wrapper comes off first unless
        // the stream is raw already.
        qelt_test::stream_walk walk =
            qelt_test::walk_deflate(options.raw ? plain(packed) : qelt_test::unwrap(plain(packed)));
        EXPECT_TRUE(walk.ok) << walk.error;
        EXPECT_TRUE(walk.data == input) << "by the independent reader";
        // Window size and rawness have to be repeated for decoding, as a raw stream carries
        // neither.
        bytes back = plain(
            qelt::uncompress(packed, {.window_bits = options.window_bits, .raw = options.raw}));
        ASSERT_EQ(back, input) << "input of " << input.size() << " bytes";
    }
}

// In the first header byte the high half is the window bits less 8, so 0x78 means 15 and 0x18
// means 9. The top two bits of the second byte show the level: 0xda and 0xd3 have 11, 0x9c has 10
// and 0x01 has 00. Level 0 is expected to show the same bits as level 9. Each pair is a multiple
// of 31, for instance 0x18d3 is 6355, or 31 times 205.
INSTANTIATE_TEST_SUITE_P(
    Cases, CppOneShotOptions,
    testing::Values(
        OneShotCase{"defaults", {}, {0x78, 0x9c}},
        OneShotCase{"stored", {.level = qelt::Level{0}}, {0x78, 0xda}},
        OneShotCase{"fastest_raw", {.level = qelt::Level{1}, .raw = true}, {}},
        OneShotCase{"best_small_window", {.level = qelt::Level{9}, .window_bits = 9}, {0x18, 0xd3}},
        OneShotCase{
            "filtered_low_memory",
            {.level = qelt::Level{2}, .strategy = qelt::Strategy::filtered, .memory_level = 1},
            {0x78, 0x01}},
        OneShotCase{"huffman_only_raw",
                    {.strategy = qelt::Strategy::huffman_only, .memory_level = 9, .raw = true},
                    {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CppOneShot, OutputIsTheWrappedFormat) {
    byte_vector packed = qelt::compress(std::string_view(""));
    // Two header bytes, then 03 00 for an empty final block with fixed codes, then the Adler-32 of
    // no data, which is 1.
    EXPECT_EQ(plain(packed), (bytes{0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    // And the C one-shot call reads what the C++ one writes.
    bytes input = qelt_test::text_like(5000);
    packed = qelt::compress(view(input), {.level = qelt::Level{9}});
    bytes back(input.size());
    uint32_t length = static_cast<uint32_t>(back.size());
    // The leading colons pick the C function. The temporary vector from plain lives until the
    // whole call expression ends, so its pointer stays valid during the call.
    ASSERT_EQ(::uncompress(back.data(), &length, plain(packed).data(),
                           static_cast<uint32_t>(packed.size())),
              RESULT_OK);
    EXPECT_EQ(back, input);
}

TEST(CppOneShot, BadOptionsThrowStreamError) {
    // Each entry spoils a single option and leaves the others at their defaults, so a missing
    // refusal points at one check. The values lie just outside what is accepted: level 10, window
    // bits 16, memory level 0 and strategy 3.
    for (qelt::CompressOptions bad :
         {qelt::CompressOptions{.level = qelt::Level{10}}, qelt::CompressOptions{.window_bits = 16},
          qelt::CompressOptions{.memory_level = 0},
          qelt::CompressOptions{.strategy = qelt::Strategy{3}}})
        EXPECT_EQ(error_code([&] { qelt::compress(std::string_view("x"), bad); }),
                  RESULT_STREAM_ERROR);
    EXPECT_EQ(error_code([] { qelt::Decompressor d({.window_bits = 7}); }), RESULT_STREAM_ERROR);
    // Window bits are given as a magnitude; raw is its own option.
    for (int bits : {INT_MIN, -15, 0, 16, INT_MAX})
        for (bool raw : {false, true}) {
            EXPECT_EQ(error_code([&] { qelt::Compressor c({.window_bits = bits, .raw = raw}); }),
                      RESULT_STREAM_ERROR)
                << bits << " " << raw;
            EXPECT_EQ(error_code([&] { qelt::Decompressor d({.window_bits = bits, .raw = raw}); }),
                      RESULT_STREAM_ERROR)
                << bits << " " << raw;
        }
}

// Every call that throws has a twin that reports through a std::error_code
// in the result category, with the same code.
TEST(CppErrorCode, TwinsReportWhatTheThrowingCallsThrow) {
    bytes input = qelt_test::text_like(20000);
    byte_vector good = qelt::compress(view(input));
    byte_vector damaged = good;
    // Flipping one bit of the second byte breaks the header check, so the fault shows up before
    // any output exists.
    damaged[1] ^= std::byte{1};

    // Starts out holding an error, so the check below proves that a successful call clears the
    // code and does not merely leave it alone.
    std::error_code ec = make_error_code(qelt::Result::buffer_error);
    byte_vector back = qelt::uncompress(good, {}, ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(plain(back), input);
    qelt::uncompress(damaged, {}, ec);
    EXPECT_EQ(ec, qelt::Result::data_error);
    EXPECT_EQ(ec.value(), error_code([&] { qelt::uncompress(damaged); }));
    // Error categories are told apart by address, so the same object has to come back each time.
    EXPECT_EQ(&ec.category(), &qelt::result_category());
    EXPECT_STREQ(ec.category().name(), "qelt");
    EXPECT_EQ(ec.message(), "data error");

    qelt::compress(view(input), {.memory_level = 10}, ec);
    EXPECT_EQ(ec, qelt::Result::stream_error);
    // With the error_code form the constructor returns normally, leaving an object without a
    // usable engine that must still be destroyed without harm at the end of the test.
    qelt::Compressor refused({.window_bits = 7}, ec);
    EXPECT_EQ(ec, qelt::Result::stream_error);
    qelt::Decompressor decompressor({}, ec);
    ASSERT_FALSE(ec);
    byte_vector out;
    decompressor.write(damaged, out, ec);
    EXPECT_EQ(ec, qelt::Result::data_error);
    // A reset brings a decoder back from its error state, and the step after it must then find the
    // same damage anew.
    decompressor.reset(ec);
    EXPECT_FALSE(ec);
    // Ten bytes are plenty, since decoding stops in the header and writes nothing.
    byte_vector room(10);
    decompressor.step(damaged, room, ec);
    EXPECT_EQ(ec, qelt::Result::data_error);

    qelt::Compressor compressor({}, ec);
    ASSERT_FALSE(ec);
    compressor.write(view(input), out, ec);
    EXPECT_FALSE(ec);
    compressor.set_params(qelt::Level{10}, qelt::Strategy::standard, out, ec);
    EXPECT_EQ(ec, qelt::Result::stream_error);
    compressor.set_dictionary(view(input), ec);  // too late: input was taken
    EXPECT_EQ(ec, qelt::Result::stream_error);
    // The two refused calls before this must not have harmed the stream, as the new owner can
    // still finish it. The object moved from reports an error when used.
    qelt::Compressor moved = std::move(compressor);
    compressor.flush(out, qelt::Flush::sync, ec);
    EXPECT_EQ(ec, qelt::Result::stream_error);
    moved.finish(out, ec);
    EXPECT_FALSE(ec);

    try {
        qelt::uncompress(damaged);
        // Without this line the test would pass if nothing were thrown, because the check sits
        // inside the handler.
        ADD_FAILURE() << "no exception";
    } catch (const qelt::Error &e) {
        EXPECT_EQ(e.error_code(), qelt::Result::data_error);
    }
}

// The layer's generic texts are the ones the library itself reports.
TEST(CppErrorCode, TextsAreTheLibrarys) {
    int code = 0;
    // Asking for the error text of no file at all gives the library's text for a stream error.
    EXPECT_STREQ(qelt::result_text(RESULT_STREAM_ERROR), gzerror(nullptr, &code));
    codec_stream s{};
    ASSERT_EQ(deflateInit(&s, 6), RESULT_OK);
    uint8_t room[1];
    s.output_next = room;
    // With no output space and no input the call cannot make progress, which is how the library is
    // brought to its buffer error text.
    s.output_available = 0;
    ASSERT_EQ(deflate(&s, FLUSH_NONE), RESULT_BUFFER_ERROR);
    EXPECT_STREQ(qelt::result_text(RESULT_BUFFER_ERROR), s.message);
    deflateEnd(&s);
    // The record is cleared before it is set up again, so the message compared below can only come
    // from the failed call.
    s = codec_stream{};
    qelt_robust::alloc_budget budget;
    budget.fail_at = 1;  // the record's first buffer
    budget.install(s);
    ASSERT_EQ(deflateInit(&s, 6), RESULT_MEMORY_ERROR);
    EXPECT_STREQ(qelt::result_text(RESULT_MEMORY_ERROR), s.message);
    EXPECT_STREQ(qelt::result_text(RESULT_OK), "");
    // A number outside the known results must still give readable text, not a null pointer.
    EXPECT_STREQ(qelt::result_text(7), "unknown result");
}

// Results in other byte containers than std::vector<std::byte>.
TEST(CppOneShot, IntoAStringAndOtherBuffers) {
    // The template argument chooses the container of the result, independently of the input's
    // type: a string goes to a string, and the same packed bytes also go to a vector of uint8_t.
    std::string text = "strings in, strings out, strings in, strings out";
    std::string packed = qelt::compress<std::string>(text);
    EXPECT_EQ(qelt::uncompress<std::string>(packed), text);
    auto as_bytes = qelt::uncompress<bytes>(std::as_bytes(std::span(packed)));
    EXPECT_EQ(std::string(as_bytes.begin(), as_bytes.end()), text);
    // Five bytes hold the header and the start of the body. In this layer a stream cut short is a
    // data error, whereas the C call reports a buffer error for it.
    EXPECT_EQ(error_code([&] { qelt::uncompress<std::string>(packed.substr(0, 5)); }),
              RESULT_DATA_ERROR);
}

// Damaged input of every kind raises qelt::Error with the library's own text
// where it has one; none of them is taken as a short but valid stream.
TEST(CppOneShot, DamagedInputThrows) {
    bytes input = qelt_test::text_like(30000);
    bytes good = plain(qelt::compress(view(input)));
    struct Damage {
        const char *what;
        bytes data;
        int code;
        const char *text;  // null: any non-empty text
    };
    bytes bad_header = good, bad_trailer = good, bad_body = good, trailing = good;
    // One flipped bit is enough, since the header's value is then no longer a multiple of 31.
    bad_header[1] ^= 1;
    bad_trailer.back() ^= 0x40;
    // The low three bits of the first body byte are the final flag and the two type bits, so 0xff
    // sets them all.
    bad_body[2] = 0xff;  // a block type of 3
    trailing.push_back(0);
    // The truncated case loses the four check bytes and the last byte of the body. The last case
    // is a complete stream plus one byte, which must not be accepted as if the byte were not
    // there.
    const Damage cases[] = {
        {"empty", {}, RESULT_DATA_ERROR, "unexpected end of stream"},
        {"truncated", bytes(good.begin(), good.end() - 5), RESULT_DATA_ERROR,
         "unexpected end of stream"},
        {"header check", bad_header, RESULT_DATA_ERROR, "incorrect header check"},
        {"data check", bad_trailer, RESULT_DATA_ERROR, "incorrect data check"},
        {"block type", bad_body, RESULT_DATA_ERROR, nullptr},
        {"trailing bytes", trailing, RESULT_DATA_ERROR, "bytes after the end of the stream"},
    };
    for (const Damage &d : cases) {
        // Declared inside the loop, so a text left from the case before cannot satisfy the check.
        std::string text;
        EXPECT_EQ(error_code([&] { qelt::uncompress(view(d.data)); }, &text), d.code) << d.what;
        if (d.text != nullptr)
            EXPECT_EQ(text, d.text) << d.what;
        else
            EXPECT_FALSE(text.empty()) << d.what;
    }
}

// ---- dictionaries

TEST(CppDictionary, GivenInOptionsOrOnRequest) {
    bytes dictionary = qelt_test::text_like(3000, 7);
    bytes input = qelt_test::text_like(20000, 8);
    byte_vector packed = qelt::compress(view(input), {.dictionary = view(dictionary)});
    // A smaller result shows that the dictionary was really used for matches and not just named in
    // the header.
    EXPECT_LT(packed.size(), qelt::compress(view(input)).size());

    EXPECT_EQ(plain(qelt::uncompress(packed, {.dictionary = view(dictionary)})), input);
    // A missing dictionary and a wrong one give different codes, so a caller can tell whether to
    // supply one or to reject what it has.
    EXPECT_EQ(error_code([&] { qelt::uncompress(packed); }), RESULT_NEED_DICTIONARY);
    bytes wrong = dictionary;
    // One changed bit gives another Adler-32, so the dictionary no longer fits the identifier in
    // the stream.
    wrong[0] ^= 1;
    EXPECT_EQ(error_code([&] { qelt::uncompress(packed, {.dictionary = view(wrong)}); }),
              RESULT_DATA_ERROR);

    // Stepping by hand: the decoder stops, names the dictionary and goes on.
    qelt::Decompressor d;
    // One byte more than the data needs, so the decoder can reach the end of the stream in a
    // single step without filling the buffer.
    byte_vector out(input.size() + 1);
    qelt::Progress p = d.step(packed, out);
    ASSERT_TRUE(d.needs_dictionary());
    EXPECT_EQ(p.produced, 0u);
    // The stream names its dictionary by the Adler-32 of the content, which a caller could use to
    // look up the right one.
    EXPECT_EQ(d.dictionary_id(), adler32(1, dictionary.data(), dictionary.size()));
    // A refused dictionary must leave the decoder waiting, because the right one is given next to
    // the same object.
    EXPECT_EQ(error_code([&] { d.set_dictionary(view(wrong)); }), RESULT_DATA_ERROR);
    d.set_dictionary(view(dictionary));
    // Goes on after the bytes already consumed; passing the header a second time would feed it to
    // the decoder as block data.
    qelt::Progress rest = d.step(std::span(packed).subspan(p.consumed), out);
    EXPECT_TRUE(rest.finished);
    out.resize(rest.produced);
    EXPECT_EQ(plain(out), input);
}

TEST(CppDictionary, RawStreamRefusesOne) {
    bytes dictionary = qelt_test::text_like(100);
    // A raw stream has no header in which the identifier could be stored, and the refusal comes at
    // construction, before any data is taken.
    EXPECT_EQ(
        error_code([&] { qelt::Compressor c({.raw = true, .dictionary = view(dictionary)}); }),
        RESULT_STREAM_ERROR);
}

// ---- streaming classes

// Input in odd pieces with flushes between them: after each flush everything
// written so far decodes from the output so far, and the whole stream equals
// what one call makes of the same input at the same flush points.
TEST(CppStreaming, OddPiecesAndFlushPoints) {
    // Text, a run of zeros and random bytes, 220000 bytes in all, so the flush points fall among
    // data of very different kinds.
    bytes input = qelt_test::text_like(150000);
    input.insert(input.end(), 40000, 0);
    auto random = qelt_test::random_bytes(30000);
    input.insert(input.end(), random.begin(), random.end());

    qelt::Compressor c({.level = qelt::Level{6}});
    qelt::Decompressor d;
    byte_vector packed, unpacked;
    // Keeps the end offset and mode of each flush, so the C interface can repeat exactly the same
    // ones further down.
    std::vector<std::pair<size_t, qelt::Flush>> flush_points;
    size_t decoded_from = 0;
    int piece_count = 0;
    in_odd_pieces(input.size(), [&](size_t at, size_t n) {
        c.write(view(input).subspan(at, n), packed);
        // Every third piece is followed by a flush. At pieces 3 and 9 the count is odd and gives a
        // sync flush, at 6 and 12 it is even and gives a full one.
        if (++piece_count % 3 == 0) {
            qelt::Flush mode = piece_count % 2 ? qelt::Flush::sync : qelt::Flush::full;
            c.flush(packed, mode);
            flush_points.emplace_back(at + n, mode);
            // Feed what is new to the decoder in two uneven parts.
            auto fresh = std::span<const std::byte>(packed).subspan(decoded_from);
            // Despite its name this is a third of the new bytes, so the split is uneven and can
            // fall in the middle of a block.
            size_t half = fresh.size() / 3;
            // The returned count is the input taken. A decoder that has not reached the end of its
            // stream must take everything it is offered.
            EXPECT_EQ(d.write(fresh.first(half), unpacked), half);
            EXPECT_EQ(d.write(fresh.subspan(half), unpacked), fresh.size() - half);
            decoded_from = packed.size();
            // A flush must push out all pending data, so the decoder can already give back every
            // byte written up to this point.
            ASSERT_EQ(unpacked.size(), at + n);
            ASSERT_TRUE(std::equal(unpacked.begin(), unpacked.end(), view(input).begin()));
        }
    });
    c.finish(packed);
    EXPECT_TRUE(c.finished());
    EXPECT_EQ(c.input_total(), input.size());
    EXPECT_EQ(c.output_total(), packed.size());
    // What finish added after the last flush goes in here, and this part lets the decoder see the
    // end of the stream.
    d.write(std::span<const std::byte>(packed).subspan(decoded_from), unpacked);
    EXPECT_TRUE(d.finished());
    EXPECT_EQ(plain(unpacked), input);
    EXPECT_EQ(d.input_total(), packed.size());

    // The same input and flush points, each stretch in one call of the C
    // interface with room to spare.
    codec_stream s{};
    ASSERT_EQ(deflateInit(&s, 6), RESULT_OK);
    // Twice the input size leaves the C call with room to spare, so its output is never
    // interrupted for lack of space.
    bytes reference(input.size() * 2);
    s.output_next = reference.data();
    s.output_available = static_cast<uint32_t>(reference.size());
    // The final stretch runs to the end of the input and uses finish as its mode, so the loop
    // needs no special last step.
    flush_points.emplace_back(input.size(), qelt::Flush::finish);
    size_t from = 0;
    for (auto [to, mode] : flush_points) {
        s.input_next = input.data() + from;
        s.input_available = static_cast<uint32_t>(to - from);
        // The cast works because the layer's flush values are the same numbers as the C ones.
        EXPECT_EQ(deflate(&s, static_cast<int>(mode)),
                  mode == qelt::Flush::finish ? RESULT_STREAM_END : RESULT_OK);
        from = to;
    }
    reference.resize(s.output_total);
    EXPECT_EQ(deflateEnd(&s), RESULT_OK);
    // Equal bytes show that the sizes of the pieces do not influence the stream; level, data and
    // flush points alone decide it.
    EXPECT_EQ(plain(packed), reference);
}

// Caller-owned buffers of a few bytes: every step makes progress or says it
// made none, and the bytes are those of a one-piece run.
TEST(CppStreaming, TinyCallerBuffers) {
    bytes input = qelt_test::text_like(20000);
    byte_vector whole = qelt::compress(view(input), {.level = qelt::Level{9}});

    qelt::Compressor c({.level = qelt::Level{9}});
    byte_vector packed;
    std::byte out[3];
    size_t at = 0;
    // The guard bounds the loop, so a step that stops making progress ends in a failed check
    // instead of a hang.
    for (int guard = 0; guard < 1000000 && !c.finished(); ++guard) {
        size_t n = std::min<size_t>(5, input.size() - at);
        // Finish is asked for as soon as the piece reaches the end of the input. With 3 bytes of
        // output a single step is not enough, and since at moves only by what was consumed, every
        // later step reaches the end again and repeats finish, even with an empty piece.
        qelt::Progress p = c.step(view(input).subspan(at, n), out,
                                  at + n == input.size() ? qelt::Flush::finish : qelt::Flush::none);
        at += p.consumed;
        packed.insert(packed.end(), out, out + p.produced);
    }
    ASSERT_TRUE(c.finished());
    EXPECT_EQ(packed, whole);

    qelt::Decompressor d;
    byte_vector unpacked;
    at = 0;
    for (int guard = 0; guard < 1000000 && !d.finished(); ++guard) {
        // Two bytes in and one byte out at most, so the decoder has to pause and resume in the
        // middle of codes and matches.
        qelt::Progress p = d.step(
            std::span<const std::byte>(packed).subspan(at, std::min<size_t>(2, packed.size() - at)),
            std::span(out, 1));
        at += p.consumed;
        unpacked.insert(unpacked.end(), out, out + p.produced);
    }
    ASSERT_TRUE(d.finished());
    // The end must be reported with no packed byte left over.
    EXPECT_EQ(at, packed.size());
    EXPECT_EQ(plain(unpacked), input);
}

// The decoder reports where a stream ends inside a buffer, and keeps the
// error state of damaged data.
TEST(CppStreaming, StreamEndAndDamage) {
    bytes input = qelt_test::text_like(10000);
    byte_vector packed = qelt::compress(view(input));
    byte_vector two = packed;
    two.insert(two.end(), packed.begin(), packed.end());

    qelt::Decompressor d;
    byte_vector out;
    // Writing stops at the end of the first stream and returns how much was taken, which tells the
    // caller where the second one begins.
    EXPECT_EQ(d.write(two, out), packed.size());
    EXPECT_TRUE(d.finished());
    EXPECT_EQ(plain(out), input);
    // A finished decoder takes on another stream only after a reset; the output is cleared
    // separately because write appends.
    d.reset();
    out.clear();
    EXPECT_EQ(d.write(std::span<const std::byte>(two).subspan(packed.size()), out), packed.size());
    EXPECT_EQ(plain(out), input);

    // Damage right after a flush point: everything before it is delivered,
    // exactly, and the stream stays broken.
    qelt::Compressor c;
    byte_vector damaged;
    c.write(view(input).first(6000), damaged);
    // The flush ends on a byte boundary, so the low bits of the next byte are read as the start of
    // a new block, and all 6000 bytes before it can be decoded.
    c.flush(damaged);
    damaged.insert(damaged.end(), {std::byte{0xff}, std::byte{0xff}});  // block type 3
    qelt::Decompressor broken;
    // One byte is there beforehand to show that write appends to the container. The expected size
    // is therefore 1 plus 6000.
    out = {std::byte{1}};
    std::string text;
    EXPECT_EQ(error_code([&] { broken.write(damaged, out); }, &text), RESULT_DATA_ERROR);
    EXPECT_FALSE(text.empty());
    ASSERT_EQ(out.size(), 6001u);
    EXPECT_EQ(plain(std::span(out).subspan(1)), bytes(input.begin(), input.begin() + 6000));
    // The input starts with a good header, yet the call fails again and adds nothing, because the
    // error belongs to the decoder until it is reset.
    EXPECT_EQ(error_code([&] { broken.write(damaged, out); }), RESULT_DATA_ERROR);
    EXPECT_EQ(out.size(), 6001u);
}

TEST(CppStreaming, ParamsChangeMidStream) {
    // Three stretches of 20000 bytes go through level 1 replaced by best, then no compression,
    // then level 6 with the filtered strategy. Decoding the result proves that no byte is lost or
    // doubled at a switch.
    bytes input = qelt_test::text_like(60000);
    qelt::Compressor c({.level = qelt::Level{1}});
    byte_vector packed;
    c.set_params(qelt::Level::best, qelt::Strategy::standard,
                 packed);  // before any input: no flush
    EXPECT_TRUE(packed.empty());
    c.write(view(input).first(20000), packed);
    c.set_params(qelt::Level::none, qelt::Strategy::standard, packed);
    c.write(view(input).subspan(20000, 20000), packed);
    c.set_params(qelt::Level{6}, qelt::Strategy::filtered, packed);
    c.write(view(input).subspan(40000), packed);
    c.finish(packed);
    EXPECT_EQ(plain(qelt::uncompress(packed)), input);
    EXPECT_EQ(error_code([&] { c.set_params(qelt::Level{10}, qelt::Strategy::standard, packed); }),
              RESULT_STREAM_ERROR);
}

TEST(CppStreaming, MovesResetAndUseAfterMove) {
    bytes input = qelt_test::text_like(5000);
    qelt::Compressor first({.level = qelt::Level{9}});
    byte_vector a, b;
    // The move happens with input already taken, so the new owner must carry on the same stream;
    // the comparison with a one-call result shows that nothing was restarted.
    first.write(view(input).first(100), a);
    qelt::Compressor moved = std::move(first);
    moved.write(view(input).subspan(100), a);
    moved.finish(a);
    EXPECT_EQ(a, qelt::compress(view(input), {.level = qelt::Level{9}}));
    EXPECT_EQ(error_code([&] { first.write(view(input), b); }), RESULT_STREAM_ERROR);

    // Assignment ends the engine it replaces (the sanitizer build sees a leak
    // otherwise) and reset starts the same stream anew.
    qelt::Compressor other;
    // Gives the object an unfinished stream of its own, so the assignment below has a live engine
    // to replace.
    other.write(view(input), b);
    other = std::move(moved);
    other.reset();
    // Drops what the replaced engine had written, as it would otherwise stand before the new
    // stream.
    b.clear();
    other.write(view(input), b);
    other.finish(b);
    // Equality also shows that level 9 came along with the move and survived the reset.
    EXPECT_EQ(a, b);
}

// ---- gzip files

class CppGzipFile : public testing::Test {
  protected:
    // Must stay above path, whose initializer calls it; members are initialized in the order they
    // are declared. GoogleTest builds a new fixture for each test, so the tests share no files.
    qelt_test::temp_dir dir;
    std::string path = dir.file("data.gz");
};

TEST_F(CppGzipFile, WrittenInPiecesPeersReadIt) {
    bytes input = qelt_test::text_like(300000);
    {
        // The digit in the mode sets the compression level. The block limits the writer's
        // lifetime, so the file is complete before anyone reads it.
        qelt::GzipFile file(path, "wb9");
        in_odd_pieces(input.size(),
                      [&](size_t at, size_t n) { file.write(view(input).subspan(at, n)); });
        // The bytes written after this flush must still end up in the same readable file, which
        // the added tail checks.
        file.flush();
        file.write(std::string_view("tail"));
        file.close();
        EXPECT_FALSE(file.is_open());
    }
    input.insert(input.end(), {'t', 'a', 'i', 'l'});
    bytes gz = qelt_test::read_file(path);
    for (const auto &peer : qelt_test::peer_decoders()) {
        auto run = qelt_test::run_program(peer, gz);
        EXPECT_EQ(run.status, 0) << peer[0] << ": " << run.err;
        EXPECT_TRUE(run.out == input) << peer[0];
    }
    qelt::GzipFile file(path, "rb");
    // Ten bytes more than the file holds: the read must return the shorter true count, and the
    // next one 0, which is how the end shows without an error.
    byte_vector back(input.size() + 10);
    EXPECT_EQ(file.read(back), input.size());
    back.resize(input.size());
    EXPECT_EQ(plain(back), input);
    EXPECT_EQ(file.read(back), 0u);
}

TEST_F(CppGzipFile, ReadsWhatGzipWritesAcrossMembers) {
    if (!qelt_test::have_tool("gzip")) GTEST_SKIP() << "no gzip";
    bytes one = qelt_test::text_like(70000, 3), two = qelt_test::random_bytes(5000, 4);
    bytes gz = qelt_test::run_program({"gzip", "-c", "-n"}, one).out;
    bytes second = qelt_test::run_program({"gzip", "-c", "-1"}, two).out;
    // Two complete gzip members one after the other make a valid file whose content is the
    // contents joined.
    gz.insert(gz.end(), second.begin(), second.end());
    qelt_test::write_file(path, gz);

    qelt::GzipFile file = qelt::GzipFile::from_descriptor(::open(path.c_str(), O_RDONLY), "rb");
    // A file opened by descriptor has no path, so it gets a made-up name; searching from position
    // 0 alone tests that the name begins this way.
    EXPECT_EQ(file.name().rfind("<fd:", 0), 0u);
    bytes back;
    std::byte piece[777];
    // The loop ends at a count of 0. If the reader stopped after the first member, the comparison
    // below would miss the second input.
    while (size_t n = file.read(piece))
        back.insert(back.end(), reinterpret_cast<uint8_t *>(piece),
                    reinterpret_cast<uint8_t *>(piece) + n);
    one.insert(one.end(), two.begin(), two.end());
    EXPECT_EQ(back, one);
}

// A truncated file and a corrupted trailer both throw, the latter only after
// the member's bytes have been delivered; a missing file names the cause.
TEST_F(CppGzipFile, DamageThrows) {
    bytes input = qelt_test::text_like(50000);
    {
        qelt::GzipFile file(path, "wb");
        file.write(view(input));
    }  // the destructor finishes the file
    bytes gz = qelt_test::read_file(path);

    qelt_test::write_file(path, bytes(gz.begin(), gz.begin() + gz.size() / 2));
    byte_vector back(input.size());
    std::string text;
    qelt::GzipFile truncated(path, "rb");
    // The read that meets the cut returns the bytes it could decode without throwing. The error is
    // held back for the following read, so callers lose no good data.
    size_t delivered = truncated.read(back);  // what could be decoded
    EXPECT_GT(delivered, 0u);
    EXPECT_LT(delivered, input.size());
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + delivered, view(input).begin()));
    EXPECT_EQ(error_code([&] { truncated.read(back); }, &text), RESULT_DATA_ERROR);
    EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;

    bytes bad_crc = gz;
    // The last eight bytes of a member are its CRC-32 and its length, four each, so this alters
    // the first byte of the CRC.
    bad_crc[bad_crc.size() - 8] ^= 1;
    qelt_test::write_file(path, bad_crc);
    qelt::GzipFile file(path, "rb");
    // The buffer is exactly as long as the data, so this read can be filled before the trailer
    // matters; the next read is the one that fails.
    EXPECT_EQ(file.read(back), input.size());
    EXPECT_EQ(plain(back), input);
    EXPECT_EQ(error_code([&] { file.read(back); }, &text), RESULT_DATA_ERROR);
    EXPECT_EQ(text, path + ": data error");

    // The directory does not exist, so opening fails in the system, and the message joins the path
    // with the system's own text for that cause.
    EXPECT_EQ(error_code([&] { qelt::GzipFile(dir.file("missing/x.gz"), "rb"); }, &text),
              RESULT_FILE_ERROR);
    EXPECT_EQ(text, dir.file("missing/x.gz") + ": " + std::strerror(ENOENT));
    EXPECT_EQ(error_code([&] { qelt::GzipFile(path, "x"); }), RESULT_FILE_ERROR);
}

// The error_code twins report what the throwing calls throw.
TEST_F(CppGzipFile, ErrorCodeTwins) {
    std::error_code ec;
    // The object exists although opening failed, so it has to answer is_open with false and refuse
    // a write with a stream error.
    qelt::GzipFile missing(std::filesystem::path(dir.file("missing/x.gz")), "rb", ec);
    EXPECT_EQ(ec, qelt::Result::file_error);
    EXPECT_FALSE(missing.is_open());
    missing.write(std::as_bytes(std::span("x", 1)), ec);
    EXPECT_EQ(ec, qelt::Result::stream_error);

    bytes input = qelt_test::text_like(50000);
    qelt::GzipFile writer(std::filesystem::path(path), "wb", ec);
    ASSERT_FALSE(ec);
    writer.write(view(input), ec);
    EXPECT_FALSE(ec);
    writer.flush(qelt::Flush::sync, ec);
    EXPECT_FALSE(ec);
    // Closing through the code form matters for writers, since the last compressed bytes and the
    // trailer may fail to reach the file only now.
    writer.close(ec);
    EXPECT_FALSE(ec);
    bytes gz = qelt_test::read_file(path);
    qelt_test::write_file(path, bytes(gz.begin(), gz.begin() + gz.size() / 2));

    qelt::GzipFile reader(path, "rb", ec);
    ASSERT_FALSE(ec);
    byte_vector back(input.size());
    size_t delivered = reader.read(back, ec);
    EXPECT_FALSE(ec);
    EXPECT_GT(delivered, 0u);
    // A count of 0 appears both at a normal end and on failure, so a caller has to look at the
    // code to tell them apart.
    EXPECT_EQ(reader.read(back, ec), 0u);
    EXPECT_EQ(ec, qelt::Result::data_error);
    reader.close(ec);
    // Closing reports the damage once more, so a caller who ignored the read error still learns of
    // it.
    EXPECT_EQ(ec, qelt::Result::data_error);
}

// ---- iostreams

// Formatted output, odd-sized unformatted writes and lines go out through
// gzip_ostream and come back through gzip_istream's >>, read() and getline.
TEST_F(CppGzipFile, StreamsRoundTripInOddPieces) {
    bytes blob = qelt_test::random_bytes(200000, 9);
    // Collects the same output without compression, as the reference for what gzip decodes.
    std::ostringstream expected;
    {
        qelt::gzip_ostream out(path, qelt::Level{6});
        ASSERT_TRUE(out.is_open());
        out << 12345 << ' ' << 2.5 << '\n';
        expected << 12345 << ' ' << 2.5 << '\n';
        in_odd_pieces(blob.size(), [&](size_t at, size_t n) {
            out.write(reinterpret_cast<const char *>(blob.data() + at),
                      static_cast<std::streamsize>(n));
        });
        expected.write(reinterpret_cast<const char *>(blob.data()),
                       static_cast<std::streamsize>(blob.size()));
        for (int i = 0; i < 2000; ++i) {
            // Flushes 2000 times; this may cost space but must not change the data. The line break
            // comes first, so it also separates the binary bytes from the first line.
            out << "\nline " << i << std::flush;
            expected << "\nline " << i;
        }
        out << std::endl;
        expected << '\n';
        // Closed by hand so that a failure in the last write shows in the stream's state, which
        // the destructor could not report.
        out.close();
        EXPECT_TRUE(out.good());
    }
    bytes gz = qelt_test::read_file(path);
    std::string all = expected.str();
    if (qelt_test::have_tool("gzip")) {
        auto run = qelt_test::run_program({"gzip", "-dc"}, gz);
        EXPECT_EQ(std::string(run.out.begin(), run.out.end()), all);
    }

    qelt::gzip_istream in(path);
    ASSERT_TRUE(in.is_open());
    int number;
    double fraction;
    in >> number >> fraction;
    EXPECT_EQ(number, 12345);
    EXPECT_EQ(fraction, 2.5);
    // Takes the line break that number extraction leaves behind; otherwise the binary data would
    // be read one byte off.
    EXPECT_EQ(in.get(), '\n');
    std::string blob_back;
    in_odd_pieces(blob.size(), [&](size_t, size_t n) {
        std::string piece(n, '\0');
        in.read(piece.data(), static_cast<std::streamsize>(n));
        // A short read would still leave a full-sized string, so the count is checked. ASSERT
        // leaves only this call of the lambda, not the test.
        ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(n));
        blob_back += piece;
    });
    // Plain char may be signed, so a byte such as 0xff would compare as -1 with 255 without the
    // cast.
    EXPECT_TRUE(std::equal(blob_back.begin(), blob_back.end(), blob.begin(), blob.end(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "");
    int lines = 0;
    while (std::getline(in, line)) {
        EXPECT_EQ(line, "line " + std::to_string(lines));
        ++lines;
        // Done after each of the 2000 lines, so putting a byte back is tried at many positions in
        // the stream's buffer.
        in.unget();  // gives back the delimiter
        EXPECT_EQ(in.get(), '\n');
    }
    EXPECT_EQ(lines, 2000);
    EXPECT_TRUE(in.eof());

    qelt::gzip_istream moved = std::move(in);
    EXPECT_TRUE(moved.is_open());
}

// Appending adds a member, which readers take as more of the same data.
TEST_F(CppGzipFile, AppendAddsAMember) {
    // The temporary stream is destroyed at the end of this statement, which finishes the first
    // member before the file is opened again.
    qelt::gzip_ostream(path, qelt::Level::fastest) << "one\n";
    qelt::gzip_ostream out;
    // The last argument asks for appending; the levels of the two members differ, which readers
    // need not know.
    out.open(path, qelt::Level::best, true);
    out << "two\n";
    out.close();
    ASSERT_TRUE(out);
    if (qelt_test::have_tool("gzip")) {
        auto run = qelt_test::run_program({"gzip", "-dc"}, qelt_test::read_file(path));
        EXPECT_EQ(std::string(run.out.begin(), run.out.end()), "one\ntwo\n");
    }
    qelt::gzip_istream in(path);
    std::string a, b, c;
    in >> a >> b;
    EXPECT_EQ(a + b, "onetwo");
    // The file holds two words, so a third extraction must fail at the end of the data.
    EXPECT_FALSE(in >> c);
}

TEST_F(CppGzipFile, StreamsReportFailures) {
    qelt::gzip_istream missing(dir.file("none.gz"));
    EXPECT_FALSE(missing.is_open());
    EXPECT_TRUE(missing.fail());
    // A level out of range makes opening fail, and as a constructor without exceptions cannot
    // return a code, the fail bit carries the news.
    qelt::gzip_ostream bad_level(path, qelt::Level{10});
    EXPECT_FALSE(bad_level.is_open());
    EXPECT_TRUE(bad_level.fail());

    bytes input = qelt_test::text_like(100000);
    {
        qelt::gzip_ostream out(path);
        out.write(reinterpret_cast<const char *>(input.data()),
                  static_cast<std::streamsize>(input.size()));
    }
    bytes gz = qelt_test::read_file(path);
    // The cut removes the trailer and the end of the compressed body, so the reader runs out of
    // input in mid-stream.
    qelt_test::write_file(path, bytes(gz.begin(), gz.end() - 100));

    // Without exceptions asked for, the stream goes bad, as iostreams do.
    qelt::gzip_istream in(path);
    std::string line, all;
    while (std::getline(in, line)) all += line + '\n';
    // The end of a good file sets eofbit and failbit but not badbit, so this is what separates
    // damage from a normal end.
    EXPECT_TRUE(in.bad());
    EXPECT_LT(all.size(), input.size());

    // With exceptions asked for, the library's error comes through.
    qelt::gzip_istream strict(path);
    // When the stream buffer throws, the input function sets badbit and, with this mask, passes on
    // the original exception. error_code can therefore catch a qelt::Error, not the general
    // iostreams failure.
    strict.exceptions(std::ios::badbit);
    EXPECT_EQ(error_code([&] {
                  while (std::getline(strict, line)) {
                  }
              }),
              RESULT_DATA_ERROR);
    EXPECT_TRUE(strict.bad());
}

}  // namespace
