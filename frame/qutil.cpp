// qutil.cpp: version query, result texts, default allocation hooks and the
// version handshake.
#include "qutil.h"

#include <cstdlib>

namespace qelt::engine {

namespace {
// The handshake compares the caller's version and record size with this build's, then fills null
// hooks with the calloc and free wrappers. Allocation later compares a stream's hooks with those
// wrappers to decide whether it may bypass them. A stream with null hooks must therefore pass the
// handshake before anything is allocated through it.
constexpr char library_version[] = "1.0.4";
}

const char *const q_errmsg[10] = {
    "need dictionary",       // RESULT_NEED_DICTIONARY   2
    "stream end",            // RESULT_STREAM_END        1
    "",                      // RESULT_OK                0
    "file error",            // RESULT_FILE_ERROR       -1
    "stream error",          // RESULT_STREAM_ERROR     -2
    "data error",            // RESULT_DATA_ERROR       -3
    "insufficient memory",   // RESULT_MEMORY_ERROR     -4
    "buffer error",          // RESULT_BUFFER_ERROR     -5
    "incompatible version",  // RESULT_VERSION_ERROR    -6
    "",
};

void *qcalloc(void *, uint32_t count, uint32_t size) { return std::calloc(count, size); }

void qcfree(void *, void *block) { std::free(block); }

void *stream_alloc_uncleared(codec_stream *stream, uint32_t count, uint32_t size) {
    // Both hooks must be the defaults, because the malloc block is later released through
    // free_hook.
    if (stream->alloc_hook == qcalloc && stream->free_hook == qcfree)
        return std::malloc(size_t(count) * size);
    return stream_alloc(stream, count, size);
}

int version_handshake(codec_stream *stream, const char *version_text, int record_size) {
    // Only the first character counts: "1.2.9" passes against "1.0.4", "2.0.4" does not.
    if (version_text == nullptr || version_text[0] != library_version[0] ||
        record_size != static_cast<int>(sizeof(codec_stream)))
        return RESULT_VERSION_ERROR;
    if (stream == nullptr) return RESULT_STREAM_ERROR;
    stream->message = nullptr;
    // A caller's context survives only alongside its own alloc_hook.
    if (stream->alloc_hook == nullptr) {
        stream->alloc_hook = qcalloc;
        stream->hook_context = nullptr;
    }
    if (stream->free_hook == nullptr) stream->free_hook = qcfree;
    return RESULT_OK;
}

}  // namespace qelt::engine

extern "C" QELT_EXPORT const char *qeltVersion(void) { return qelt::engine::library_version; }
