// uncompr.cpp: one-shot decompression of a whole wrapped stream, in a single
// engine call over the caller's buffers.
#include "convenience/one_shot.h"

extern "C" QELT_EXPORT int uncompress(uint8_t *output, uint32_t *output_length,
                                      const uint8_t *input, uint32_t input_length) {
    if (output_length == nullptr) return RESULT_STREAM_ERROR;
    codec_stream stream = qelt::engine::one_shot_stream(output, output_length, input, input_length);
    int result = inflateInit_(&stream, QELT_VERSION, sizeof(codec_stream));
    if (result != RESULT_OK) return result;
    result = inflate(&stream, FLUSH_FINISH);
    return qelt::engine::end_one_shot(&stream, result, output_length, inflateEnd);
}
