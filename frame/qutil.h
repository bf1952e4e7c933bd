// qutil.h: the library frame shared by every engine: message table, default
// allocation hooks, the version handshake that starts each Init function, and
// the checks that find a stream's own engine state at every entry point.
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

// The first field of each engine state says which engine it belongs to, so
// that every entry point can refuse a stream of the other engine instead of
// reading its state as its own.
enum engine_tag : uint32_t {
    ENGINE_COMPRESSOR = 0x51454e43,    // "QENC"
    ENGINE_DECOMPRESSOR = 0x51444543,  // "QDEC"
};

// The engine state of `stream` when it is set up for the engine `tag`; null
// for a null record, one not initialised (or ended), or the other engine's.
template <class State>
State *engine_state(codec_stream *stream, engine_tag tag) {
    if (stream == nullptr || stream->internal == nullptr) return nullptr;
    // Both states begin with their tag, so reading it is safe for either.
    if (*static_cast<const engine_tag *>(stream->internal) != tag) return nullptr;
    return static_cast<State *>(stream->internal);
}

// Window bits as the Init functions take them: 8 to 15 for a wrapped stream,
// -8 to -15 for a raw one. Gives the magnitude and sets `raw`; any value
// outside those ranges (INT_MIN included) gives 0, which no engine accepts.
inline int window_bits_magnitude(int window_bits, bool &raw) {
    raw = window_bits < 0;
    if (window_bits >= 8 && window_bits <= 15) return window_bits;
    if (window_bits >= -15 && window_bits <= -8) return -window_bits;
    return 0;
}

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
