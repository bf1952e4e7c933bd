// qutil.h: the library frame shared by every engine: message table, default
// allocation hooks and the version handshake that starts each Init function.
#pragma once

#include <cstdint>

#include "qelt.h"

namespace qelt::engine {

// Generic texts of the result codes, indexed by 2 - code; entry 9 closes the table.
extern const char *const q_errmsg[10];

// The generic text of result code `code` (2 down to -6).
inline const char *error_text(int code) { return q_errmsg[2 - code]; }

void *qcalloc(void *hook_context, uint32_t count, uint32_t size);
void qcfree(void *hook_context, void *block);

// The version handshake: checks the caller's version text and record size,
// then the record itself, clears `message` and installs the default hooks.
// Returns RESULT_OK when the engine may go on with its own checks.
int version_handshake(codec_stream *stream, const char *version_text, int record_size);

// Allocation through the stream's hooks.
inline void *stream_alloc(codec_stream *stream, uint32_t count, uint32_t size) {
    return stream->alloc_hook(stream->hook_context, count, size);
}
inline void stream_free(codec_stream *stream, void *block) {
    stream->free_hook(stream->hook_context, block);
}

// Allocation of storage that the engine writes before it reads: with the
// default hooks installed it comes from malloc, so the zero-filling of qcalloc
// (which stays what the default hook gives any other caller) costs nothing;
// a caller's own hooks are called as for stream_alloc.
void *stream_alloc_uncleared(codec_stream *stream, uint32_t count, uint32_t size);

}  // namespace qelt::engine
