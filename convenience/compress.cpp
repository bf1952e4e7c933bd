// compress.cpp: one-shot compression of a whole buffer into a wrapped stream
// at the default level, in a single engine call over the caller's buffers.
#include "qelt.h"

extern "C" QELT_EXPORT int compress(uint8_t *output, uint32_t *output_length, const uint8_t *input,
                                    uint32_t input_length) {
    if (output_length == nullptr) return RESULT_STREAM_ERROR;

    codec_stream stream{};
    stream.input_next = input;
    stream.input_available = input_length;
    stream.output_next = output;
    stream.output_available = *output_length;

    int result = deflateInit_(&stream, LEVEL_DEFAULT, QELT_VERSION, sizeof(codec_stream));
    if (result != RESULT_OK) return result;

    result = deflate(&stream, FLUSH_FINISH);
    if (result != RESULT_STREAM_END) {
        deflateEnd(&stream);
        // RESULT_OK here means the output space ran out before the trailer.
        return result == RESULT_OK ? RESULT_BUFFER_ERROR : result;
    }
    *output_length = stream.output_total;
    return deflateEnd(&stream);
}
