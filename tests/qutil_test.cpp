// qutil_test.cpp: the library frame: version text, result texts, default
// hooks and the version handshake.
#include "frame/qutil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace qelt::engine;

// Checks the library's fixed texts, its default allocation hooks and the handshake that a stream
// record passes before use. The handshake tests share a fixture holding a zeroed record and the
// matching record size; they vary the version text, the size or the record, then look at both the
// result code and the fields left in the record.
TEST(Version, IsTheLibraryVersionText) { EXPECT_STREQ(qeltVersion(), "1.0.4"); }

TEST(ResultTexts, EachCodeHasItsGenericText) {
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {RESULT_NEED_DICTIONARY, "need dictionary"},
        {RESULT_STREAM_END, "stream end"},
        {RESULT_OK, ""},
        {RESULT_FILE_ERROR, "file error"},
        {RESULT_STREAM_ERROR, "stream error"},
        {RESULT_DATA_ERROR, "data error"},
        {RESULT_MEMORY_ERROR, "insufficient memory"},
        {RESULT_BUFFER_ERROR, "buffer error"},
        {RESULT_VERSION_ERROR, "incompatible version"},
    };
    for (const auto &c : cases) {
        ASSERT_NE(error_text(c.code), nullptr) << c.code;
        EXPECT_STREQ(error_text(c.code), c.text) << c.code;
    }
    // Index 9 is read straight from the table, not through error_text; it must hold an empty
    // string, not null.
    ASSERT_NE(q_errmsg[9], nullptr);
    EXPECT_STREQ(q_errmsg[9], "");
}

TEST(DefaultHooks, AllocateZeroFilledAndRelease) {
    auto *block = static_cast<unsigned char *>(qcalloc(nullptr, 100, 7));
    ASSERT_NE(block, nullptr);
    // 100 items of 7 bytes make 700 bytes to check; the assertion stops at the first non-zero one.
    for (int i = 0; i < 700; ++i) ASSERT_EQ(block[i], 0);
    qcfree(reinterpret_cast<void *>(0x1234), block);  // the context is ignored
}

// The context must point to an int, since it is dereferenced on each call; the block itself comes
// from the default hook.
void *counting_alloc(void *context, uint32_t count, uint32_t size) {
    ++*static_cast<int *>(context);
    return qcalloc(nullptr, count, size);
}
// Ignores its context, so it also works with the null one that the handshake leaves beside the
// default allocator.
void counting_free(void *, void *block) { qcfree(nullptr, block); }

class Handshake : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so every test starts with null hooks and a
    // null message.
    codec_stream stream{};
    const int size = static_cast<int>(sizeof(codec_stream));
};

TEST_F(Handshake, AcceptsAnyVersionTextStartingWithOne) {
    for (const char *text : {"1.0.4", "1", "1.9.9", "1x"}) {
        // A successful handshake fills in the hooks, so each text gets a blank record again.
        stream = {};
        EXPECT_EQ(version_handshake(&stream, text, size), RESULT_OK) << text;
    }
}

TEST_F(Handshake, RefusesOtherVersionTextsAndSizesLeavingTheRecordAlone) {
    stream.message = "untouched";
    // The cast gives the null the same type as the literals, without which the list's element type
    // could not be deduced.
    for (const char *text : {"2.0", "0.9", "", " 1", static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(version_handshake(&stream, text, size), RESULT_VERSION_ERROR);
    }
    EXPECT_EQ(version_handshake(&stream, "1.0.4", size - 1), RESULT_VERSION_ERROR);
    EXPECT_EQ(version_handshake(&stream, "1.0.4", size + 1), RESULT_VERSION_ERROR);
    EXPECT_STREQ(stream.message, "untouched");
    EXPECT_EQ(stream.alloc_hook, nullptr);
    EXPECT_EQ(stream.free_hook, nullptr);
}

TEST_F(Handshake, NullRecordIsAStreamErrorUnlessTheVersionIsWrong) {
    EXPECT_EQ(version_handshake(nullptr, "1.0.4", size), RESULT_STREAM_ERROR);
    // With two faults at once the version error wins, so text and size are judged before the
    // record pointer.
    EXPECT_EQ(version_handshake(nullptr, "2.0", size), RESULT_VERSION_ERROR);
    EXPECT_EQ(version_handshake(nullptr, "1.0.4", size + 4), RESULT_VERSION_ERROR);
}

TEST_F(Handshake, ClearsTheMessage) {
    stream.message = "old";
    ASSERT_EQ(version_handshake(&stream, "1.0.4", size), RESULT_OK);
    EXPECT_EQ(stream.message, nullptr);
}

TEST_F(Handshake, DefaultsEachHookOnItsOwn) {
    int calls = 0;
    stream.alloc_hook = counting_alloc;
    stream.hook_context = &calls;
    ASSERT_EQ(version_handshake(&stream, "1.0.4", size), RESULT_OK);
    EXPECT_EQ(stream.alloc_hook, counting_alloc);
    EXPECT_EQ(stream.hook_context, &calls);
    EXPECT_EQ(stream.free_hook, qcfree);

    // Without this reset the alloc hook set above would remain and the default would not be
    // chosen.
    stream = {};
    stream.free_hook = counting_free;
    stream.hook_context = &calls;  // dropped with the default allocator
    ASSERT_EQ(version_handshake(&stream, "1.0.4", size), RESULT_OK);
    EXPECT_EQ(stream.alloc_hook, qcalloc);
    EXPECT_EQ(stream.hook_context, nullptr);
    EXPECT_EQ(stream.free_hook, counting_free);
}

}  // namespace
