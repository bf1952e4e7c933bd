// uncompr.cpp: one-shot decompression of a whole wrapped stream, in a single
// engine call over the caller's buffers.
#include "qelt.h"

extern "C" QELT_EXPORT int uncompress(uint8_t *output, uint32_t *output_length,
                                      const uint8_t *input, uint32_t input_length) {
    if (output_length == nullptr) return RESULT_STREAM_ERROR;

    codec_stream stream{};
    stream.input_next = input;
    stream.input_available = input_length;
    stream.output_next = output;
    stream.output_available = *output_length;

    int result = inflateInit_(&stream, QELT_VERSION, sizeof(codec_stream));
    if (result != RESULT_OK) return result;

    result = inflate(&stream, FLUSH_FINISH);
    if (result != RESULT_STREAM_END) {
        inflateEnd(&stream);
        // RESULT_OK here means the output filled up or the input ended before
        // the trailer: with every byte offered at once, neither can be cured.
        return result == RESULT_OK ? RESULT_BUFFER_ERROR : result;
    }
    *output_length = stream.output_total;
    return inflateEnd(&stream);
}
