// one_shot.h: the frame shared by compress and uncompress: a stream over the
// caller's two buffers, and the ending of its engine after the single call.
#pragma once

#include "qelt.h"

namespace qelt::engine {

// A stream over whole buffers, with the default allocation hooks.
inline codec_stream one_shot_stream(uint8_t *output, const uint32_t *output_length,
                                    const uint8_t *input, uint32_t input_length) {
    codec_stream stream{};
    stream.input_next = input;
    stream.input_available = input_length;
    stream.output_next = output;
    stream.output_available = *output_length;
    return stream;
}

// Ends the engine after its one call. With every byte offered at once, a call
// that returned RESULT_OK stopped for good: the output filled up (or, when
// decompressing, the input ended) before the stream was complete.
inline int end_one_shot(codec_stream *stream, int result, uint32_t *output_length,
                        int (*end)(codec_stream *)) {
    if (result != RESULT_STREAM_END) {
        end(stream);
        return result == RESULT_OK ? RESULT_BUFFER_ERROR : result;
    }
    *output_length = stream->output_total;
    return end(stream);
}

}  // namespace qelt::engine
