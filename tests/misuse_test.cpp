// misuse_test.cpp: every exported function called the wrong way: null and
// uninitialised records, ended streams, the other engine's stream, wrong
// pointers and lengths, hooks taken away, and parameters at the ends of their
// types. Each gets its result code and leaves the record as it was (or, where
// the library says so, only its message set); none may crash, and under the
// sanitizers none may read or write out of bounds.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "test_support.h"

namespace {

using qelt_test::bytes;

// The record a case is called on.
enum class record {
    null,          // no record at all
    zeroed,        // never initialised
    compressor,    // a live wrapped compressor, fresh from deflateInit
    decompressor,  // a live wrapped decompressor, fresh from inflateInit
    ended,         // a compressor already ended
};

// Gives the words the trace of a failed case ends with. The switch has no default label, so a
// compiler that checks switches over enums can point out a record added without a name; the "?"
// only serves a value outside the enum.
const char *name_of(record r) {
    switch (r) {
        case record::null:
            return "null record";
        case record::zeroed:
            return "uninitialised record";
        case record::compressor:
            return "compressor";
        case record::decompressor:
            return "decompressor";
        case record::ended:
            return "ended compressor";
    }
    return "?";
}

// Shared by the whole file. Both arrays have static storage, so the pointers set_up stores in a
// record, and the copies made of that record, stay valid after set_up returns.
uint8_t in_byte[1] = {0x78};
uint8_t out_room[64];

// One row of the table below. `on` selects what set_up builds, `prepare` then spoils it, and
// `call` makes the one call under test. The state compared afterwards is the one `prepare` left,
// so a row may spoil any field without describing that damage anywhere else.
struct misuse_case {
    const char *what;
    record on;
    std::function<void(codec_stream &)> prepare;  // spoils the record before the call
    // Gets a null pointer when `on` is record::null, so the lambda of such a row must pass its
    // argument on and never dereference it. std::function lets a row hold either a lambda or an
    // entry point such as deflateEnd directly.
    std::function<int(codec_stream *)> call;
    int expected;
    // A null here is checked by pointer, so the call may not even swap in an equal text; a string
    // here is checked by its contents.
    const char *message;  // the message the call leaves; null: message untouched
};

// The test calls `prepare` for every row, and calling an empty std::function throws, so rows with
// nothing to spoil name this instead of leaving the member empty.
void no_change(codec_stream &) {}
// The count must not be zero: a null pointer with 10 bytes of claimed room is a contradiction, and
// that contradiction is what the call has to notice before it writes.
void null_output(codec_stream &s) {
    s.output_next = nullptr;
    s.output_available = 10;
}
// The same contradiction on the input side: 10 bytes promised behind a null pointer.
void null_input(codec_stream &s) {
    s.input_next = nullptr;
    s.input_available = 10;
}

const misuse_case cases[] = {
    // The compressor's entry points on records that hold no compressor.
    {"deflate", record::null, no_change, [](codec_stream *s) { return deflate(s, FLUSH_NONE); },
     RESULT_STREAM_ERROR, nullptr},
    {"deflate", record::zeroed, no_change, [](codec_stream *s) { return deflate(s, FLUSH_NONE); },
     RESULT_STREAM_ERROR, nullptr},
    {"deflate", record::ended, no_change, [](codec_stream *s) { return deflate(s, FLUSH_FINISH); },
     RESULT_STREAM_ERROR, nullptr},
    {"deflate", record::decompressor, no_change,
     [](codec_stream *s) { return deflate(s, FLUSH_FINISH); }, RESULT_STREAM_ERROR, nullptr},
    {"deflateEnd", record::null, no_change, deflateEnd, RESULT_STREAM_ERROR, nullptr},
    {"deflateEnd", record::zeroed, no_change, deflateEnd, RESULT_STREAM_ERROR, nullptr},
    {"deflateEnd", record::ended, no_change, deflateEnd, RESULT_STREAM_ERROR, nullptr},
    {"deflateEnd", record::decompressor, no_change, deflateEnd, RESULT_STREAM_ERROR, nullptr},
    {"deflateReset", record::zeroed, no_change, deflateReset, RESULT_STREAM_ERROR, nullptr},
    {"deflateReset", record::decompressor, no_change, deflateReset, RESULT_STREAM_ERROR, nullptr},
    {"deflateParams", record::zeroed, no_change,
     [](codec_stream *s) { return deflateParams(s, 1, STRATEGY_DEFAULT); }, RESULT_STREAM_ERROR,
     nullptr},
    {"deflateParams", record::decompressor, no_change,
     [](codec_stream *s) { return deflateParams(s, 1, STRATEGY_DEFAULT); }, RESULT_STREAM_ERROR,
     nullptr},
    {"deflateSetDictionary", record::null, no_change,
     [](codec_stream *s) { return deflateSetDictionary(s, in_byte, 1); }, RESULT_STREAM_ERROR,
     nullptr},
    {"deflateSetDictionary", record::decompressor, no_change,
     [](codec_stream *s) { return deflateSetDictionary(s, in_byte, 1); }, RESULT_STREAM_ERROR,
     nullptr},
    {"deflateCopy from", record::decompressor, no_change,
     [](codec_stream *s) {
         // Starts zeroed, so `internal` is null before the call and the check below can tell
         // whether deflateCopy attached anything to it. The copy is local to the lambda and
         // nothing ends it, so a refused call must leave it without an engine.
         codec_stream copy{};
         int rc = deflateCopy(&copy, s);
         EXPECT_EQ(copy.internal, nullptr) << "the other engine's record was copied";
         return rc;
     },
     RESULT_STREAM_ERROR, nullptr},
    {"deflateCopy into null", record::compressor, no_change,
     [](codec_stream *s) { return deflateCopy(nullptr, s); }, RESULT_STREAM_ERROR, nullptr},

    // The decompressor's entry points on records that hold no decompressor.
    {"inflate", record::null, no_change, [](codec_stream *s) { return inflate(s, FLUSH_NONE); },
     RESULT_STREAM_ERROR, nullptr},
    {"inflate", record::zeroed, no_change, [](codec_stream *s) { return inflate(s, FLUSH_NONE); },
     RESULT_STREAM_ERROR, nullptr},
    {"inflate", record::ended, no_change, [](codec_stream *s) { return inflate(s, FLUSH_NONE); },
     RESULT_STREAM_ERROR, nullptr},
    {"inflate", record::compressor, no_change,
     [](codec_stream *s) { return inflate(s, FLUSH_NONE); }, RESULT_STREAM_ERROR, nullptr},
    {"inflateEnd", record::null, no_change, inflateEnd, RESULT_STREAM_ERROR, nullptr},
    {"inflateEnd", record::zeroed, no_change, inflateEnd, RESULT_STREAM_ERROR, nullptr},
    {"inflateEnd", record::compressor, no_change, inflateEnd, RESULT_STREAM_ERROR, nullptr},
    {"inflateReset", record::zeroed, no_change, inflateReset, RESULT_STREAM_ERROR, nullptr},
    {"inflateReset", record::compressor, no_change, inflateReset, RESULT_STREAM_ERROR, nullptr},
    {"inflateSetDictionary", record::zeroed, no_change,
     [](codec_stream *s) { return inflateSetDictionary(s, in_byte, 1); }, RESULT_STREAM_ERROR,
     nullptr},
    {"inflateSetDictionary", record::compressor, no_change,
     [](codec_stream *s) { return inflateSetDictionary(s, in_byte, 1); }, RESULT_STREAM_ERROR,
     nullptr},
    {"inflateSync", record::zeroed, no_change, inflateSync, RESULT_STREAM_ERROR, nullptr},
    {"inflateSync", record::compressor, no_change, inflateSync, RESULT_STREAM_ERROR, nullptr},

    // Wrong pointers and lengths in a live record.
    {"deflate, null output with room", record::compressor, null_output,
     [](codec_stream *s) { return deflate(s, FLUSH_FINISH); }, RESULT_STREAM_ERROR, "stream error"},
    {"deflate, null input with bytes", record::compressor, null_input,
     [](codec_stream *s) { return deflate(s, FLUSH_FINISH); }, RESULT_STREAM_ERROR, "stream error"},
    {"inflate, null output with room", record::decompressor, null_output,
     [](codec_stream *s) { return inflate(s, FLUSH_NONE); }, RESULT_STREAM_ERROR, nullptr},
    {"inflate, null input with bytes", record::decompressor, null_input,
     [](codec_stream *s) { return inflate(s, FLUSH_NONE); }, RESULT_STREAM_ERROR, nullptr},
    {"inflateSync, null input with bytes", record::decompressor, null_input, inflateSync,
     RESULT_STREAM_ERROR, nullptr},
    {"deflateSetDictionary, null dictionary", record::compressor, no_change,
     [](codec_stream *s) { return deflateSetDictionary(s, nullptr, 5); }, RESULT_STREAM_ERROR,
     nullptr},
    {"inflateSetDictionary, null dictionary", record::decompressor, no_change,
     [](codec_stream *s) { return inflateSetDictionary(s, nullptr, 5); }, RESULT_STREAM_ERROR,
     nullptr},

    // Hooks taken away after initialisation: no call may jump through null.
    {"deflateEnd, no free hook", record::compressor, [](codec_stream &s) { s.free_hook = nullptr; },
     deflateEnd, RESULT_STREAM_ERROR, nullptr},
    {"deflateReset, no alloc hook", record::compressor,
     [](codec_stream &s) { s.alloc_hook = nullptr; }, deflateReset, RESULT_STREAM_ERROR, nullptr},
    {"inflateEnd, no free hook", record::decompressor,
     [](codec_stream &s) { s.free_hook = nullptr; }, inflateEnd, RESULT_STREAM_ERROR, nullptr},
    {"inflate, no alloc hook", record::decompressor,
     [](codec_stream &s) { s.alloc_hook = nullptr; },
     [](codec_stream *s) { return inflate(s, FLUSH_NONE); }, RESULT_STREAM_ERROR, nullptr},

    // Parameters at the ends of their types.
    {"deflate, flush INT_MIN", record::compressor, no_change,
     [](codec_stream *s) { return deflate(s, INT_MIN); }, RESULT_STREAM_ERROR, nullptr},
    {"deflate, flush INT_MAX", record::compressor, no_change,
     [](codec_stream *s) { return deflate(s, INT_MAX); }, RESULT_STREAM_ERROR, nullptr},
    {"inflate, flush INT_MIN", record::decompressor, no_change,
     [](codec_stream *s) { return inflate(s, INT_MIN); }, RESULT_STREAM_ERROR, nullptr},
    {"deflateParams, level INT_MIN", record::compressor, no_change,
     [](codec_stream *s) { return deflateParams(s, INT_MIN, STRATEGY_DEFAULT); },
     RESULT_STREAM_ERROR, nullptr},
    {"deflateParams, level INT_MAX", record::compressor, no_change,
     [](codec_stream *s) { return deflateParams(s, INT_MAX, STRATEGY_DEFAULT); },
     RESULT_STREAM_ERROR, nullptr},
    {"deflateParams, strategy INT_MIN", record::compressor, no_change,
     [](codec_stream *s) { return deflateParams(s, 6, INT_MIN); }, RESULT_STREAM_ERROR, nullptr},
};

// A record in the condition `r` names; live engines get buffers to work on.
void set_up(record r, codec_stream &s) {
    // Clears whatever the record held, which is all that record::null and record::zeroed need. The
    // function returns void because the ASSERT macros leave it with a plain return.
    s = codec_stream{};
    // An ended record begins as a real compressor and is ended further down, so it carries what
    // deflateEnd leaves behind rather than plain zeros.
    if (r == record::compressor || r == record::ended) {
        ASSERT_EQ(deflateInit(&s, LEVEL_DEFAULT), RESULT_OK);
    }
    if (r == record::decompressor) {
        ASSERT_EQ(inflateInit(&s), RESULT_OK);
    }
    if (r == record::ended) {
        ASSERT_EQ(deflateEnd(&s), RESULT_OK);
    }
    // Set last and for every kind of record, including those without an engine: one byte of input
    // and 64 of room. With good buffers in place, a refusal comes from the record's condition,
    // from what `prepare` spoiled or from a bad argument, not from buffers that were never given.
    s.input_next = in_byte;
    s.input_available = sizeof in_byte;
    s.output_next = out_room;
    s.output_available = sizeof out_room;
}

// Ends the engine of a record as set up: the engine must still be whole
// after the misuse.
void tear_down(record r, codec_stream &s) {
    // Must match the branches of set_up: only these two kinds still own an engine. The null,
    // zeroed and ended records have nothing left to end, and for them deflateEnd would return
    // RESULT_STREAM_ERROR, as the table expects.
    if (r == record::compressor) {
        EXPECT_EQ(deflateEnd(&s), RESULT_OK);
    }
    if (r == record::decompressor) {
        EXPECT_EQ(inflateEnd(&s), RESULT_OK);
    }
}

// Each row runs on a fresh record: set up, copy for the clean-up, spoil, take a snapshot, call,
// compare with the snapshot, end the engine through the copy. The two copies are taken on either
// side of `prepare`, and swapping those steps would break either the comparison or the clean-up.
TEST(Misuse, EveryEntryPointRefusesWhatItCannotUse) {
    for (const misuse_case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on a " + name_of(c.on));
        codec_stream s;
        set_up(c.on, s);
        // A member-wise copy that refers to the same engine but keeps the original hooks and
        // buffers. Rows that take free_hook away could not be ended through `s`, since their own
        // expected result is that the end call is refused.
        codec_stream live = s;  // as set up, to end the engine with afterwards
        c.prepare(s);
        // Taken after `prepare`, so the damage counts as the starting state. For null_output the
        // snapshot holds a null output_next with output_available 10, and the call must leave
        // exactly that.
        codec_stream before = s;
        // For record::null the call never sees `s`, which set_up left zeroed apart from its
        // buffers, so the comparisons below hold trivially and only the result code is tested.
        EXPECT_EQ(c.call(c.on == record::null ? nullptr : &s), c.expected);
        if (c.message == nullptr) {
            EXPECT_EQ(s.message, before.message);
        } else {
            ASSERT_NE(s.message, nullptr);
            EXPECT_STREQ(s.message, c.message);
        }
        // The message has been judged above, so it is put back to keep a row that expects a new
        // message from failing the byte comparison. That comparison covers all other fields at
        // once: a call that took the single input byte before refusing would show up as a moved
        // input_next and an output or input count that differs.
        s.message = before.message;
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "the record changed";
        // Ends the engine through `live`, not through the spoiled `s`. RESULT_OK here shows that
        // the refused call did not end or damage the engine behind the record.
        tear_down(c.on, live);
    }
}

// Every int parameter of the Init functions at the ends of its range and
// just outside the valid one; none may be negated or shifted out of range.
TEST(Misuse, InitParametersOutOfRangeAreRefused) {
    // The members stand in the order in which deflateInit2 takes its arguments after the stream,
    // so a row reads like the call.
    struct init_case {
        int level, method, window_bits, memory_level, strategy;
    };
    // Each row differs from 6, 8, 15, 8, 0 in one value only, so the refusal can be put down to
    // that value. In {6, 8, 16, 8, 0}, for example, only the window is wrong. A new row should
    // keep to this, or one bad value could hide that another is accepted.
    const init_case deflate_cases[] = {
        {INT_MIN, 8, 15, 8, 0}, {INT_MAX, 8, 15, 8, 0}, {-2, 8, 15, 8, 0},
        {6, INT_MIN, 15, 8, 0}, {6, INT_MAX, 15, 8, 0}, {6, 8, INT_MIN, 8, 0},
        {6, 8, INT_MAX, 8, 0},  {6, 8, -16, 8, 0},      {6, 8, 16, 8, 0},
        {6, 8, -7, 8, 0},       {6, 8, 0, 8, 0},        {6, 8, 15, INT_MIN, 0},
        {6, 8, 15, INT_MAX, 0}, {6, 8, 15, 0, 0},       {6, 8, 15, 10, 0},
        {6, 8, 15, 8, INT_MIN}, {6, 8, 15, 8, INT_MAX}, {6, 8, 15, 8, 3},
    };
    for (const init_case &c : deflate_cases) {
        codec_stream s{};
        EXPECT_EQ(deflateInit2(&s, c.level, c.method, c.window_bits, c.memory_level, c.strategy),
                  RESULT_STREAM_ERROR)
            << c.level << " " << c.method << " " << c.window_bits << " " << c.memory_level << " "
            << c.strategy;
        // Nothing in this test ends the stream, so a refused call that left an engine attached
        // would also leak it.
        EXPECT_EQ(s.internal, nullptr);
    }
    // INT_MIN has no positive counterpart in an int, so negating it to get a window size would
    // overflow, while INT_MIN + 1 negates to INT_MAX and must be caught by the range check
    // instead. The small values lie beside the valid range on both sides of zero.
    for (int window_bits : {INT_MIN, INT_MIN + 1, -16, -7, 0, 7, 16, INT_MAX}) {
        codec_stream s{};
        EXPECT_EQ(inflateInit2(&s, window_bits), RESULT_STREAM_ERROR) << window_bits;
        EXPECT_EQ(s.internal, nullptr);
    }
    // The version passed is the header's own, so only the record size can be at fault. One record
    // serves both calls because the first must refuse it.
    for (int record_size : {INT_MIN, -1, 0, INT_MAX}) {
        codec_stream s{};
        EXPECT_EQ(deflateInit_(&s, 6, QELT_VERSION, record_size), RESULT_VERSION_ERROR);
        EXPECT_EQ(inflateInit_(&s, QELT_VERSION, record_size), RESULT_VERSION_ERROR);
    }
}

// One `length` serves all the calls and is checked once at the end: it goes in as the room
// available, 64, and a refused call may not store anything in it.
TEST(Misuse, OneShotCallsRefuseMissingBuffers) {
    uint8_t out[64];
    uint32_t length = sizeof out;
    EXPECT_EQ(compress(out, nullptr, in_byte, 1), RESULT_STREAM_ERROR);
    EXPECT_EQ(compress(nullptr, &length, in_byte, 1), RESULT_STREAM_ERROR);
    EXPECT_EQ(compress(out, &length, nullptr, 1), RESULT_STREAM_ERROR);
    EXPECT_EQ(uncompress(out, nullptr, in_byte, 1), RESULT_STREAM_ERROR);
    EXPECT_EQ(uncompress(nullptr, &length, in_byte, 1), RESULT_STREAM_ERROR);
    // A null source is refused here even with a length of 0, so the pointer is checked whatever
    // the count says.
    EXPECT_EQ(uncompress(out, &length, nullptr, 0), RESULT_STREAM_ERROR);
    EXPECT_EQ(length, sizeof out) << "the output length changed on a failure";
}

// The refused calls are mixed with good ones on the same handle, to show that a refusal neither
// puts the file into a lasting error state nor adds bytes to it.
TEST(Misuse, GzipCallsRefuseWrongHandlesBuffersAndModes) {
    qelt_test::temp_dir dir;
    std::string path = dir.file("x.gz");
    gzip_file *writer = gzopen(path.c_str(), "wb");
    ASSERT_NE(writer, nullptr);
    uint8_t buffer[16] = {};
    EXPECT_EQ(gzwrite(writer, nullptr, 5), RESULT_STREAM_ERROR);
    // The buffer and its size are good, so what is refused is reading from a handle opened for
    // writing.
    EXPECT_EQ(gzread(writer, buffer, sizeof buffer), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzflush(writer, INT_MIN), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzflush(writer, INT_MAX), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzwrite(writer, "abc", 3), 3) << "a refused call spoiled the file";
    // The file must be closed before it is opened again below, because closing is what completes
    // the gzip data on disk.
    EXPECT_EQ(gzclose(writer), RESULT_OK);

    gzip_file *reader = gzopen(path.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(gzread(reader, nullptr, 5), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzwrite(reader, buffer, 1), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzflush(reader, FLUSH_SYNC), RESULT_STREAM_ERROR);
    // Asks for 16 bytes and gets 3: the file holds "abc" and nothing from the refused write, and
    // the refused calls on this reader have not used up any of it.
    EXPECT_EQ(gzread(reader, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
    gzerror(reader, nullptr);  // no place for the code: nothing written
    EXPECT_EQ(gzclose(reader), RESULT_OK);

    EXPECT_EQ(gzdopen(INT_MIN, "rb"), nullptr);
    EXPECT_EQ(gzdopen(-1, "rb"), nullptr);
    // The path exists by now, so the mode alone is refused: "b9" names neither reading nor
    // writing.
    EXPECT_EQ(gzopen(path.c_str(), "b9"), nullptr);
    EXPECT_EQ(gzopen(path.c_str(), nullptr), nullptr);
}

}  // namespace
