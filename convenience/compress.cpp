// compress.cpp: one-shot compression of a whole buffer into a wrapped stream
// at the default level, in a single engine call over the caller's buffers.
#include "convenience/one_shot.h"

extern "C" QELT_EXPORT int compress(uint8_t *output, uint32_t *output_length, const uint8_t *input,
                                    uint32_t input_length) {
    if (output_length == nullptr) return RESULT_STREAM_ERROR;
    codec_stream stream = qelt::engine::one_shot_stream(output, output_length, input, input_length);
    int result = deflateInit_(&stream, LEVEL_DEFAULT, QELT_VERSION, sizeof(codec_stream));
    if (result != RESULT_OK) return result;
    result = deflate(&stream, FLUSH_FINISH);
    return qelt::engine::end_one_shot(&stream, result, output_length, deflateEnd);
}
