// qutil.cpp: version query, result texts, default allocation hooks and the
// version handshake.
#include "qutil.h"

#include <cstdlib>
#include <iterator>

namespace qelt::engine {

namespace {
constexpr char library_version[] = QELT_VERSION;
}

// The header's texts, in the order of 2 - code, and an empty closing entry.
const char *const q_errmsg[10] = {QELT_RESULT_TEXTS, ""};
constexpr const char *header_texts[] = {QELT_RESULT_TEXTS};
static_assert(std::size(header_texts) == RESULT_NEED_DICTIONARY - RESULT_VERSION_ERROR + 1,
              "one text for each result code");

void *qcalloc(void *, uint32_t count, uint32_t size) { return std::calloc(count, size); }

void qcfree(void *, void *block) { std::free(block); }

void *stream_alloc_uncleared(codec_stream *stream, uint32_t count, uint32_t size) {
    if (stream->alloc_hook == qcalloc && stream->free_hook == qcfree)
        return std::malloc(size_t(count) * size);
    return stream_alloc(stream, count, size);
}

int version_handshake(codec_stream *stream, const char *version_text, int record_size) {
    if (version_text == nullptr || version_text[0] != library_version[0] ||
        record_size != static_cast<int>(sizeof(codec_stream)))
        return RESULT_VERSION_ERROR;
    if (stream == nullptr) return RESULT_STREAM_ERROR;
    stream->message = nullptr;
    if (stream->alloc_hook == nullptr) {
        stream->alloc_hook = qcalloc;
        stream->hook_context = nullptr;
    }
    if (stream->free_hook == nullptr) stream->free_hook = qcfree;
    return RESULT_OK;
}

}  // namespace qelt::engine

extern "C" QELT_EXPORT const char *qeltVersion(void) { return qelt::engine::library_version; }
