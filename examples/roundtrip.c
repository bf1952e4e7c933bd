/* roundtrip.c: compresses a buffer with the streaming calls of qelt.h, gives
 * it back with the one-shot call, and checks that the bytes survived. */
#include <qelt.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static const char text[] =
        "It is a truth universally acknowledged, that a single line of text, "
        "repeated, compresses well. It is a truth universally acknowledged, "
        "that a single line of text, repeated, compresses well.";
    unsigned char packed[QELT_COMPRESS_BOUND(sizeof text)], unpacked[sizeof text];
    codec_stream stream;
    uint32_t unpacked_length = sizeof unpacked;
    int result;

    /* Streaming: the whole input and ample output space, finished in one call. */
    memset(&stream, 0, sizeof stream); /* null hooks: the library's allocator */
    if (deflateInit(&stream, LEVEL_BEST) != RESULT_OK) return 1;
    stream.input_next = (const uint8_t *)text;
    stream.input_available = sizeof text;
    stream.output_next = packed;
    stream.output_available = sizeof packed;
    result = deflate(&stream, FLUSH_FINISH);
    deflateEnd(&stream);
    if (result != RESULT_STREAM_END) {
        fprintf(stderr, "deflate: %s\n", stream.message ? stream.message : "failed");
        return 1;
    }

    /* One-shot: the caller knows how large the result is at most. */
    result = uncompress(unpacked, &unpacked_length, packed, stream.output_total);
    if (result != RESULT_OK || unpacked_length != sizeof text ||
        memcmp(unpacked, text, sizeof text) != 0) {
        fprintf(stderr, "uncompress: result %d\n", result);
        return 1;
    }
    printf("qelt %s: %u bytes -> %u bytes -> %u bytes\n", qeltVersion(), (unsigned)sizeof text,
           (unsigned)stream.output_total, (unsigned)unpacked_length);
    return 0;
}
