/* qelt.h: the public interface of the QELT104 compression library.
 * DEFLATE streams (RFC 1951), the two-byte header and Adler-32 trailer wrapper
 * (RFC 1950), one-shot buffer calls, gzip files (RFC 1952) and the checksums. */
#ifndef QELT_H
#define QELT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QELT_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define QELT_EXPORT __attribute__((visibility("default")))
#else
#define QELT_EXPORT
#endif

#define QELT_VERSION "1.0.4"

/* Allocation hooks: `alloc_function` returns at least count * size bytes or
 * null; `free_function` releases a block that the same stream's hook gave. */
typedef void *(*alloc_function)(void *hook_context, uint32_t count, uint32_t size);
typedef void (*free_function)(void *hook_context, void *block);

/* The stream record shared by the compressor and the decompressor.  The
 * caller owns it and its buffers; the engine keeps its place in `internal`. */
typedef struct codec_stream {
    const uint8_t *input_next;  /* next input byte */
    uint32_t input_available;   /* bytes available at input_next */
    uint32_t input_total;       /* input bytes consumed since the last reset */

    uint8_t *output_next;       /* where the next output byte goes */
    uint32_t output_available;  /* free bytes at output_next */
    uint32_t output_total;      /* output bytes delivered since the last reset */

    const char *message;        /* text of the last failure, or null */
    void *internal;             /* engine state; opaque to the caller */

    alloc_function alloc_hook;  /* null: the library's zero-filling default */
    free_function free_hook;    /* null: the library's default */
    void *hook_context;         /* first argument of both hooks */

    int32_t data_kind;          /* DATA_BINARY, DATA_TEXT or DATA_UNKNOWN */
    uint32_t checksum;          /* running Adler-32 of the stream */
    uint32_t reserved;          /* never used by the library */
} codec_stream;

/* Result codes: zero and positive are progress, negative are failures. */
#define RESULT_NEED_DICTIONARY 2
#define RESULT_STREAM_END 1
#define RESULT_OK 0
#define RESULT_FILE_ERROR (-1)
#define RESULT_STREAM_ERROR (-2)
#define RESULT_DATA_ERROR (-3)
#define RESULT_MEMORY_ERROR (-4)
#define RESULT_BUFFER_ERROR (-5)
#define RESULT_VERSION_ERROR (-6)

/* Flush modes. */
#define FLUSH_NONE 0
#define FLUSH_PARTIAL 1
#define FLUSH_SYNC 2
#define FLUSH_FULL 3
#define FLUSH_FINISH 4

/* Compression levels: 0 (store) to 9 (smallest); the default means 6. */
#define LEVEL_NONE 0
#define LEVEL_FASTEST 1
#define LEVEL_BEST 9
#define LEVEL_DEFAULT (-1)

/* Strategies. */
#define STRATEGY_DEFAULT 0
#define STRATEGY_FILTERED 1
#define STRATEGY_HUFFMAN_ONLY 2

/* Data kinds, the compressor's guess about its input. */
#define DATA_BINARY 0
#define DATA_TEXT 1
#define DATA_UNKNOWN 2

/* The one compression method. */
#define METHOD_DEFLATE 8

/* An open gzip file; callers treat it as opaque. */
typedef struct gzip_file gzip_file;

/* The version text "1.0.4". */
QELT_EXPORT const char *qeltVersion(void);

/* Compression. */
QELT_EXPORT int deflateInit_(codec_stream *stream, int level, const char *version_text,
                             int record_size);
QELT_EXPORT int deflateInit2_(codec_stream *stream, int level, int method, int window_bits,
                              int memory_level, int strategy, const char *version_text,
                              int record_size);
QELT_EXPORT int deflate(codec_stream *stream, int flush);
QELT_EXPORT int deflateEnd(codec_stream *stream);
QELT_EXPORT int deflateReset(codec_stream *stream);
QELT_EXPORT int deflateParams(codec_stream *stream, int level, int strategy);
QELT_EXPORT int deflateSetDictionary(codec_stream *stream, const uint8_t *dictionary,
                                     uint32_t length);
QELT_EXPORT int deflateCopy(codec_stream *destination, codec_stream *source);

/* Decompression.  inflate may use all of the free bytes offered at
   output_next as working room: after a call, the bytes past the new
   output_next hold nothing of meaning. */
QELT_EXPORT int inflateInit_(codec_stream *stream, const char *version_text, int record_size);
QELT_EXPORT int inflateInit2_(codec_stream *stream, int window_bits, const char *version_text,
                              int record_size);
QELT_EXPORT int inflate(codec_stream *stream, int flush);
QELT_EXPORT int inflateEnd(codec_stream *stream);
QELT_EXPORT int inflateReset(codec_stream *stream);
QELT_EXPORT int inflateSetDictionary(codec_stream *stream, const uint8_t *dictionary,
                                     uint32_t length);
QELT_EXPORT int inflateSync(codec_stream *stream);

/* Convenience initialisers that pass this header's version and record size. */
#define deflateInit(stream, level) \
    deflateInit_((stream), (level), QELT_VERSION, (int)sizeof(codec_stream))
#define deflateInit2(stream, level, method, window_bits, memory_level, strategy)             \
    deflateInit2_((stream), (level), (method), (window_bits), (memory_level), (strategy), \
                  QELT_VERSION, (int)sizeof(codec_stream))
#define inflateInit(stream) inflateInit_((stream), QELT_VERSION, (int)sizeof(codec_stream))
#define inflateInit2(stream, window_bits) \
    inflateInit2_((stream), (window_bits), QELT_VERSION, (int)sizeof(codec_stream))

/* One-shot calls over whole buffers (wrapped streams). */
QELT_EXPORT int compress(uint8_t *output, uint32_t *output_length, const uint8_t *input,
                         uint32_t input_length);
QELT_EXPORT int uncompress(uint8_t *output, uint32_t *output_length, const uint8_t *input,
                           uint32_t input_length);

/* Gzip files. */
QELT_EXPORT gzip_file *gzopen(const char *path, const char *mode);
QELT_EXPORT gzip_file *gzdopen(int descriptor, const char *mode);
QELT_EXPORT int gzread(gzip_file *file, void *buffer, uint32_t length);
QELT_EXPORT int gzwrite(gzip_file *file, const void *buffer, uint32_t length);
QELT_EXPORT int gzflush(gzip_file *file, int flush);
QELT_EXPORT int gzclose(gzip_file *file);
QELT_EXPORT const char *gzerror(gzip_file *file, int *result);

/* Checksums; a null `bytes` returns the initial value (1 and 0). */
QELT_EXPORT uint32_t adler32(uint32_t running, const uint8_t *bytes, uint32_t length);
QELT_EXPORT uint32_t crc32(uint32_t running, const uint8_t *bytes, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* QELT_H */
