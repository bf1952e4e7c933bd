/* qelt.h: the public interface of the QELT104 compression library.
 * DEFLATE streams (RFC 1951), the two-byte header and Adler-32 trailer wrapper
 * (RFC 1950), one-shot buffer calls, gzip files (RFC 1952) and the checksums.
 *
 * Every comment of the form "name - summary." before a declaration documents
 * that function for its caller; the section-3 manual pages are made from
 * them.  A C caller needs nothing beyond this header to use the library.
 *
 * Threads: the library has none of its own and takes no locks.  A stream
 * record or gzip file is used by one thread at a time; distinct streams and
 * files are independent, and the checksums may be called from any thread. */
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

/* The version text of this header; qeltVersion() gives the library's.  The
 * Init functions compare its first character and the record size with the
 * library's own (the version handshake). */
#define QELT_VERSION "1.0.4"

/* Allocation hooks: `alloc_function` returns at least count * size bytes or
 * null; `free_function` releases a block that the same stream's hook gave.
 * The engines obtain all their memory through the stream's hooks and release
 * every block through the same stream's `free_hook`.  The default hooks,
 * installed when a hook is null at initialisation, are the C library's
 * calloc (so every block starts zero-filled) and free. */
typedef void *(*alloc_function)(void *hook_context, uint32_t count, uint32_t size);
typedef void (*free_function)(void *hook_context, void *block);

/* The stream record shared by the compressor and the decompressor.  The
 * caller owns it and every buffer it points to, and sets it up before the
 * Init call: zero the whole record (or at least `alloc_hook`, `free_hook`
 * and `hook_context`), then fill in the hooks if it wants its own.  Between
 * calls the caller points the input and output fields at its buffers; the
 * library reads and writes the record only inside its calls.  The engine
 * keeps its place in `internal`: from a successful Init until the matching
 * End the record belongs to that engine, and it must not be initialised
 * again before it is ended (that would leak the engine).  The engine keeps
 * no pointer into the caller's buffers between calls, so the record may be
 * given new buffers between any two calls, and may be moved (copied to
 * another place, the old copy no longer used) between them too; two live
 * copies of one record must never both be used (see deflateCopy). */
typedef struct codec_stream {
    const uint8_t *input_next;  /* next input byte; advanced as input is taken */
    uint32_t input_available;   /* bytes available at input_next; lowered likewise */
    uint32_t input_total;       /* input bytes taken since Init or the last reset */

    uint8_t *output_next;       /* where the next output byte goes; advanced */
    uint32_t output_available;  /* free bytes at output_next; lowered */
    uint32_t output_total;      /* output bytes delivered since Init or reset */

    const char *message;        /* constant text of the last failure, or null;
                                   never freed by the caller, cleared by Init
                                   and reset, kept by successful calls */
    void *internal;             /* engine state; opaque; null when not initialised */

    alloc_function alloc_hook;  /* null: the library's zero-filling default */
    free_function free_hook;    /* null: the library's default */
    void *hook_context;         /* first argument of both hooks; set to null
                                   when the default alloc_hook is installed */

    int32_t data_kind;          /* compressor's guess: DATA_BINARY or DATA_TEXT,
                                   made at the first block of levels 1 to 9;
                                   DATA_UNKNOWN before (and at level 0) */
    uint32_t checksum;          /* Adler-32 of a wrapped stream's data so far;
                                   a dictionary's identifier where one is asked */
    uint32_t reserved;          /* never used by the library */
} codec_stream;

/* Result codes: zero and positive are progress, negative are failures.
 * RESULT_BUFFER_ERROR from deflate or inflate is no failure of the stream:
 * the call could make no progress, and the next call with more input, more
 * output space or (deflate) a stronger flush goes on. */
#define RESULT_NEED_DICTIONARY 2  /* inflate awaits a preset dictionary */
#define RESULT_STREAM_END 1       /* the stream is complete */
#define RESULT_OK 0               /* progress */
#define RESULT_FILE_ERROR (-1)    /* a gzip file could not be read or written */
#define RESULT_STREAM_ERROR (-2)  /* a bad record, argument or order of calls */
#define RESULT_DATA_ERROR (-3)    /* damaged compressed data */
#define RESULT_MEMORY_ERROR (-4)  /* a hook returned null */
#define RESULT_BUFFER_ERROR (-5)  /* no progress possible, or the output is too small */
#define RESULT_VERSION_ERROR (-6) /* the header and the library differ */

/* The generic texts of the result codes, as `message` and gzerror give them
 * when a failure has no text of its own: the text of code c is entry 2 - c,
 * for c from RESULT_NEED_DICTIONARY down to RESULT_VERSION_ERROR.  Use it to
 * initialise an array: const char *texts[] = {QELT_RESULT_TEXTS}; */
#define QELT_RESULT_TEXTS                                                                  \
    "need dictionary", "stream end", "", "file error", "stream error", "data error",       \
        "insufficient memory", "buffer error", "incompatible version"

/* Flush modes: the second argument of deflate and gzflush.
 *   FLUSH_NONE     compress as far as input and output space allow; the
 *                  compressor may hold output back to make larger blocks.
 *   FLUSH_PARTIAL  end the current block and add one or two empty fixed-code
 *                  blocks (10 or 20 bits), so that a decoder can decode all
 *                  input given so far; the output does not end on a byte.
 *   FLUSH_SYNC     end the current block and add an empty stored block, which
 *                  brings the output to a byte boundary and ends it with the
 *                  four bytes 00 00 FF FF (what inflateSync looks for).
 *   FLUSH_FULL     as FLUSH_SYNC, and forget all match history, so that
 *                  decoding can start afresh here (after inflateSync).
 *   FLUSH_FINISH   compress all input, end with the final block and, for a
 *                  wrapped stream, the Adler-32 trailer.
 * Each flush costs a few bytes and some compression: flush only where a
 * reader must be able to decode up to that point.  inflate tests only the
 * sign of its flush argument: every value from 0 up behaves the same. */
#define FLUSH_NONE 0
#define FLUSH_PARTIAL 1
#define FLUSH_SYNC 2
#define FLUSH_FULL 3
#define FLUSH_FINISH 4

/* Compression levels: 0 stores the data in stored blocks without compression;
 * 1 to 3 use a fast greedy match search, 4 to 9 a lazy one that looks ever
 * longer for better matches (9 is the smallest and slowest); LEVEL_DEFAULT
 * means 6. */
#define LEVEL_NONE 0
#define LEVEL_FASTEST 1
#define LEVEL_BEST 9
#define LEVEL_DEFAULT (-1)

/* Strategies: STRATEGY_DEFAULT for ordinary data; STRATEGY_FILTERED for data
 * of small values with a somewhat random spread (for example the output of
 * a predictor): at levels 4 to 9 it drops every match of 5 bytes or less
 * and codes those bytes as literals (levels 0 to 3 work as by default); and
 * STRATEGY_HUFFMAN_ONLY, which at levels 1 to 9 finds no matches and only
 * codes the bytes. */
#define STRATEGY_DEFAULT 0
#define STRATEGY_FILTERED 1
#define STRATEGY_HUFFMAN_ONLY 2

/* Data kinds, the compressor's guess about its input (codec_stream.data_kind). */
#define DATA_BINARY 0
#define DATA_TEXT 1
#define DATA_UNKNOWN 2

/* The one compression method. */
#define METHOD_DEFLATE 8

/* Window bits, the base-2 logarithm of the window (the farthest distance a
 * match may reach back), as deflateInit2_ and inflateInit2_ take them:
 *   8 to 15     a wrapped stream (RFC 1950 header and Adler-32 trailer) with
 *               a window of 2^bits bytes; 15 (32 KiB) is the default and
 *               compresses best;
 *   -8 to -15   a raw DEFLATE stream with a window of 2^-bits bytes: no
 *               header, no trailer, no checksum (gzip members use -15).
 * A decoder's window must be at least the compressor's: a wrapped stream
 * whose header declares a larger window than the decoder's is refused with
 * the message "invalid window size"; a raw stream carries no such
 * declaration, so its reader must know it.  The compressor works with
 * window bits 8 as with 9, staying within the 256 bytes its header declares.
 *
 * Memory levels, 1 to 9 (default 8), size the compressor's hash table
 * (2^(level + 7) entries) and its block buffers (2^(level + 6) symbols):
 * higher levels find more matches and make larger blocks, at this cost.
 *   compressor:    8 x 2^max(bits, 9) + 11 x 2^(level + 6) bytes, plus about
 *                  5 KiB of state: 437 KiB at bits 15 and level 8 (the
 *                  default), 613 KiB at 15 and 9, 11 KiB at 8 and 1; set
 *                  up at compression level 7, 8 or 9, 2 x 2^max(bits, 9)
 *                  bytes more (64 KiB at bits 15);
 *   decompressor:  2^bits bytes of window plus about 13 KiB of state and
 *                  decoding tables: 45 KiB at bits 15. */

/* The largest compressed size of `length` input bytes: an output buffer of
 * this many bytes always holds the whole stream that compress gives, and
 * the whole of any deflate stream, at any level, strategy, window and
 * memory level, wrapped (with or without a dictionary) or raw.  Each
 * FLUSH_PARTIAL, FLUSH_SYNC or FLUSH_FULL given in the middle of a stream,
 * and each deflateParams call (which may flush), adds at most 10 bytes more.
 * The value is a 64-bit unsigned constant expression; the argument is
 * evaluated more than once.  For inputs of more than 3,765,450,762 bytes it
 * exceeds what a 32-bit output length can hold. */
#define QELT_COMPRESS_BOUND(length) \
    ((uint64_t)(length) + ((uint64_t)(length) >> 3) + ((uint64_t)(length) >> 6) + 20u)

/* An open gzip file; callers treat it as opaque. */
typedef struct gzip_file gzip_file;

/* qeltVersion - the library's version text.
 *
 * Gives the version text of the library that is running, which may differ
 * from the QELT_VERSION of the header a program was built with.  Any thread
 * may call it at any time.
 *
 * Returns:
 *   a pointer to the constant text "1.0.4", owned by the library; never null.
 */
QELT_EXPORT const char *qeltVersion(void);

/* Compression.  A stream's life: deflateInit or deflateInit2 (the macros
 * below, which pass this header's version and record size to deflateInit_
 * and deflateInit2_), optionally deflateSetDictionary, deflate calls until
 * one with FLUSH_FINISH returns RESULT_STREAM_END, then deflateReset for the
 * next stream or deflateEnd. */

/* deflateInit_ - start a compressor with the default window, memory level and strategy.
 *
 * The same as deflateInit2_(stream, level, METHOD_DEFLATE, 15, 8,
 * STRATEGY_DEFAULT, version_text, record_size): a wrapped stream with a
 * 32 KiB window, memory level 8 (about 437 KiB) and the default strategy.
 * Call it through the deflateInit(stream, level) macro.
 *
 * Returns:
 *   RESULT_OK             when the compressor is ready (see deflateInit2_)
 *   RESULT_VERSION_ERROR  when the version text or record size does not match
 *   RESULT_STREAM_ERROR   when `stream` is null or `level` is out of range
 *   RESULT_MEMORY_ERROR   when the hooks cannot supply the memory
 */
QELT_EXPORT int deflateInit_(codec_stream *stream, int level, const char *version_text,
                             int record_size);

/* deflateInit2_ - start a compressor with the given level, window, memory level and strategy.
 *
 * Creates the compressor's engine behind stream->internal, obtaining all its
 * memory at once through the stream's hooks (the cost is given with the
 * memory levels above).  Call it through the deflateInit2(stream, level,
 * method, window_bits, memory_level, strategy) macro.  `level` is 0 to 9 or
 * LEVEL_DEFAULT; `method` must be METHOD_DEFLATE; `window_bits` is 8 to 15
 * for a wrapped stream or -8 to -15 for a raw one; `memory_level` is 1 to 9;
 * `strategy` is a STRATEGY_ value.
 *
 * First the version handshake: `version_text` must be non-null and begin
 * with the library's first character ('1'), and `record_size` must equal
 * the library's sizeof(codec_stream); otherwise the record is not touched.
 * Then `message` becomes null, a null alloc_hook is replaced by the default
 * (and `hook_context` by null), a null free_hook by the default.  On success
 * `input_total` and `output_total` are 0, `data_kind` is DATA_UNKNOWN and
 * `checksum` 1; the input and output fields are not read.  A failing call
 * releases everything it obtained; `internal` is then null or as it was.
 *
 * Next: deflateSetDictionary (wrapped streams only, before the first
 * deflate), deflateParams, deflate; deflateEnd in any case.
 *
 * Returns:
 *   RESULT_OK             when the compressor is ready
 *   RESULT_VERSION_ERROR  when `version_text` is null or does not begin with
 *                         '1', or `record_size` differs from the library's
 *   RESULT_STREAM_ERROR   when `stream` is null (message untouched), or a
 *                         parameter is out of range (message null)
 *   RESULT_MEMORY_ERROR   when the hooks cannot supply the engine's record
 *                         (message null) or one of its buffers (message
 *                         "insufficient memory")
 */
QELT_EXPORT int deflateInit2_(codec_stream *stream, int level, int method, int window_bits,
                              int memory_level, int strategy, const char *version_text,
                              int record_size);

/* deflate - compress as far as the input and output buffers allow.
 *
 * Takes input from `input_next` (`input_available` bytes) and writes
 * compressed data to `output_next` (`output_available` bytes of room),
 * advancing both pointers, lowering both counts and raising `input_total`
 * and `output_total`.  The bytes taken are copied into the engine, so the
 * caller may reuse the input buffer as soon as the call returns.  For a
 * wrapped stream the first call writes the two header bytes (and a
 * dictionary's identifier), `checksum` keeps the Adler-32 of the input taken
 * and the finish appends it as the trailer.  `data_kind` receives the guess
 * DATA_BINARY or DATA_TEXT when the first block is ended (levels 1 to 9).
 * `flush` is a FLUSH_ mode (see the flush modes above).
 *
 * RESULT_OK says that the call made progress and stopped because the input
 * was used up or the output space ran out.  When it returns with
 * `output_available` 0, more output may be pending: give more space and
 * call again with the same flush mode.  To end the stream, call with
 * FLUSH_FINISH (with or without the last input) until RESULT_STREAM_END,
 * giving more output space between calls; the output then ends with the
 * final block and, when wrapped, the trailer.  After RESULT_STREAM_END only
 * FLUSH_FINISH calls without input are accepted (they return
 * RESULT_STREAM_END again and write nothing); then deflateReset or
 * deflateEnd.
 *
 * Returns:
 *   RESULT_OK            when progress was made and more input or output
 *                        space is needed to go on
 *   RESULT_STREAM_END    when FLUSH_FINISH has delivered all of the stream
 *   RESULT_STREAM_ERROR  when `stream` is null, not initialised, or a
 *                        decompressor's, or `flush` is outside 0 to 4
 *                        (message untouched); when `output_next` is null, or
 *                        `input_next` is null with input available, or a
 *                        flush other than FLUSH_FINISH follows the finish
 *                        (message "stream error")
 *   RESULT_BUFFER_ERROR  when `output_available` is 0 on entry, or the call
 *                        can make no progress (no input, nothing pending and
 *                        a flush no stronger than the last call's), or input
 *                        is given after the finish (message "buffer error");
 *                        not fatal: the stream stays usable
 */
QELT_EXPORT int deflate(codec_stream *stream, int flush);

/* deflateEnd - release a compressor.
 *
 * Releases the engine and all its memory through the stream's free_hook and
 * sets `internal` to null, whatever state the stream is in; `message` is
 * left as it is.  Output still pending in the engine is dropped.  The record
 * may then be initialised again.
 *
 * Returns:
 *   RESULT_OK            when the engine was released after a finished
 *                        stream, or before a wrapped stream's first deflate
 *   RESULT_DATA_ERROR    when the stream was in the middle of its data (a
 *                        raw stream not yet finished counts, even right after
 *                        initialisation); the memory is released all the same
 *   RESULT_STREAM_ERROR  when `stream` is null, not initialised, or a
 *                        decompressor's, or its free_hook is null; nothing is
 *                        released
 */
QELT_EXPORT int deflateEnd(codec_stream *stream);

/* deflateReset - start a new stream on a compressor, keeping its memory and parameters.
 *
 * Returns the engine to the condition right after its initialisation, with
 * the same level, strategy, window, memory level and wrapping, without
 * freeing or obtaining memory: cheaper than deflateEnd and deflateInit2_.
 * Output still pending is dropped.  Sets `input_total` and `output_total` to
 * 0, `message` to null, `data_kind` to DATA_UNKNOWN and `checksum` to 1.
 *
 * Returns:
 *   RESULT_OK            when the stream is ready for a new start
 *   RESULT_STREAM_ERROR  when `stream` is null, not initialised, or a
 *                        decompressor's, or one of its hooks is null
 */
QELT_EXPORT int deflateReset(codec_stream *stream);

/* deflateParams - change the compression level and strategy in the middle of a stream.
 *
 * The new level (0 to 9 or LEVEL_DEFAULT) and strategy apply to the input
 * that follows.  When the new level uses another compression routine (level
 * 0, 1 to 3 and 4 to 9 each use their own) and input has been taken, the
 * data so far is first compressed under the old level with deflate(stream,
 * FLUSH_PARTIAL), which writes to the output buffer and advances the output
 * fields: give it room before the call.  If that flush fills the output,
 * the rest stays pending and the next deflate call delivers it; nothing is
 * lost.  When there was nothing to flush the call returns
 * RESULT_BUFFER_ERROR, and the new parameters are in force all the same.
 *
 * Returns:
 *   RESULT_OK            when the new parameters are in force
 *   RESULT_BUFFER_ERROR  when the routine changed and its flush had nothing
 *                        to do or no output space; the parameters are in
 *                        force all the same
 *   RESULT_STREAM_ERROR  when `stream` is null, not initialised, or a
 *                        decompressor's, or `level` or `strategy` is out of
 *                        range (nothing changes); or when the flush found a
 *                        null `output_next` (message "stream error")
 */
QELT_EXPORT int deflateParams(codec_stream *stream, int level, int strategy);

/* deflateSetDictionary - preset a compressor's history with a dictionary.
 *
 * Gives a wrapped compressor `length` bytes at `dictionary` as history
 * before its first deflate call, so that the first data can refer to it:
 * useful for short messages that share much with a known text.  The bytes
 * are copied (the caller keeps its buffer); only the last 2^bits - 262 of
 * them are used (32,506 for window bits 15, 250 for window bits 8 and 9),
 * so put the most common strings at the end.  `checksum` receives the
 * Adler-32 of the whole dictionary, which the stream header carries as the
 * dictionary's identifier and the decoder checks in inflateSetDictionary.
 * A dictionary of fewer than 3 bytes changes only `checksum`: the header then
 * announces no dictionary.  Raw streams take no dictionary.
 *
 * Returns:
 *   RESULT_OK            when the dictionary is set
 *   RESULT_STREAM_ERROR  when `stream` is null, not initialised, or a
 *                        decompressor's, or `dictionary` is null, or the
 *                        stream is raw or has had its first deflate call
 */
QELT_EXPORT int deflateSetDictionary(codec_stream *stream, const uint8_t *dictionary,
                                     uint32_t length);

/* deflateCopy - no copying of compressor state; always fails.
 *
 * A compressor's engine cannot be duplicated.  With two non-null records and
 * an initialised source, the call copies every field of the source record
 * into the destination, so that the destination's `internal` points at the
 * source's engine: the destination must then be treated as not initialised
 * (neither used as a stream nor ended; zero it before reuse).
 *
 * Returns:
 *   RESULT_STREAM_ERROR  always: when a pointer is null, when the source is
 *                        not initialised, and after the copy of the fields
 */
QELT_EXPORT int deflateCopy(codec_stream *destination, codec_stream *source);

/* Decompression.  A stream's life: inflateInit or inflateInit2 (the macros
 * below), inflate calls until RESULT_STREAM_END, then inflateReset for the
 * next stream or inflateEnd.  On RESULT_NEED_DICTIONARY call
 * inflateSetDictionary, then inflate again; on RESULT_DATA_ERROR either give
 * up or skip to the next full-flush point with inflateSync. */

/* inflateInit_ - start a decompressor for wrapped streams with a 32 KiB window.
 *
 * The same as inflateInit2_(stream, 15, version_text, record_size): it reads
 * RFC 1950 streams of any window size.  Call it through the
 * inflateInit(stream) macro.
 *
 * Returns:
 *   RESULT_OK             when the decompressor is ready (see inflateInit2_)
 *   RESULT_VERSION_ERROR  when the version text or record size does not match
 *   RESULT_STREAM_ERROR   when `stream` is null
 *   RESULT_MEMORY_ERROR   when the hooks cannot supply the memory
 */
QELT_EXPORT int inflateInit_(codec_stream *stream, const char *version_text, int record_size);

/* inflateInit2_ - start a decompressor with the given window, wrapped or raw.
 *
 * Creates the decompressor's engine behind stream->internal through the
 * stream's hooks: its state and a window of 2^bits bytes now, the storage
 * of its decoding tables at the first block that needs them, kept until
 * inflateEnd (the cost is given with the memory levels above).  Call it through the inflateInit2(stream, window_bits) macro.
 * `window_bits` 8 to 15 reads a wrapped stream whose window is at most
 * 2^window_bits bytes; -8 to -15 reads a raw DEFLATE stream, which must have
 * been made with a window no larger.  The handshake and the hooks are as for
 * deflateInit2_.  On success `input_total` and `output_total` are 0 and
 * `checksum` 1 (for a wrapped stream); the input and output fields are not
 * read.  A failing call releases everything it obtained and leaves
 * `internal` null (or, on a version or null-record failure, untouched).
 *
 * Next: inflate; inflateEnd in any case.
 *
 * Returns:
 *   RESULT_OK             when the decompressor is ready
 *   RESULT_VERSION_ERROR  when `version_text` is null or does not begin with
 *                         '1', or `record_size` differs from the library's
 *   RESULT_STREAM_ERROR   when `stream` is null, or `window_bits` is not in
 *                         8 to 15 or -8 to -15
 *   RESULT_MEMORY_ERROR   when the hooks cannot supply the memory
 */
QELT_EXPORT int inflateInit2_(codec_stream *stream, int window_bits, const char *version_text,
                              int record_size);

/* inflate - decompress as far as the input and output buffers allow.
 *
 * Takes compressed input from `input_next` (`input_available` bytes) and
 * writes the decoded bytes to `output_next` (`output_available` bytes of
 * room), advancing both pointers, lowering both counts and raising
 * `input_total` and `output_total`.  Input may be given in pieces of any
 * size, down to one byte; the caller may reuse the bytes taken as soon as
 * the call returns.  inflate may use all of the free
 * bytes offered at `output_next` as working room: after a call, the bytes
 * past the new `output_next` hold nothing of meaning.  `flush` is tested
 * only for its sign: every value from 0 up decodes as far as the buffers
 * allow, and FLUSH_FINISH does not require the stream to end in this call.
 * For a wrapped stream `checksum` keeps the Adler-32 of the bytes delivered
 * and becomes 1 once the trailer has been checked; for a raw stream it is
 * not touched.
 *
 * Call it until RESULT_STREAM_END, refilling the input and emptying the
 * output between calls.  Afterwards every call returns RESULT_STREAM_END
 * and takes nothing: bytes after the end of the stream stay in the input for
 * the caller (for example the next gzip member).  After RESULT_DATA_ERROR
 * every call returns RESULT_DATA_ERROR until inflateSync finds a flush
 * point or inflateReset starts over; the stream keeps its message and
 * totals, and `input_next` stands just after the last byte taken.
 *
 * Returns:
 *   RESULT_OK              when progress was made and more input or output
 *                          space is needed to go on
 *   RESULT_STREAM_END      when the whole stream has been decoded, all its
 *                          bytes delivered and (wrapped) its trailer checked
 *   RESULT_NEED_DICTIONARY when the header asks for a preset dictionary:
 *                          `checksum` holds its Adler-32; call
 *                          inflateSetDictionary with it, then inflate again
 *   RESULT_BUFFER_ERROR    when the call could make no progress at all (no
 *                          input, or no output space where output is due);
 *                          not fatal: give more and call again
 *   RESULT_DATA_ERROR      when the input is damaged; `message` says how
 *                          (for example "invalid block type", "incorrect
 *                          header check", "incorrect data check")
 *   RESULT_STREAM_ERROR    when `stream` is null, not initialised, or a
 *                          compressor's, `input_next` is null (even with no
 *                          input), `output_next` is null with output space
 *                          offered, a hook is null, or `flush` is negative:
 *                          nothing changes (message untouched);
 *                          and when it is called where a dictionary is
 *                          awaited (message "need dictionary"; the stream is
 *                          then broken, inflateSync may search)
 *   RESULT_MEMORY_ERROR    when the hooks cannot supply the memory a block
 *                          needs; nothing is lost, the next call retries
 */
QELT_EXPORT int inflate(codec_stream *stream, int flush);

/* inflateEnd - release a decompressor.
 *
 * Releases the engine and all its memory through the stream's free_hook and
 * sets `internal` to null, whatever state the stream is in; `message` is
 * left as it is.  The record may then be initialised again.
 *
 * Returns:
 *   RESULT_OK            when the engine was released
 *   RESULT_STREAM_ERROR  when `stream` is null, not initialised, or a
 *                        compressor's, or its free_hook is null; nothing is
 *                        released
 */
QELT_EXPORT int inflateEnd(codec_stream *stream);

/* inflateReset - start a new stream on a decompressor, keeping its memory and window.
 *
 * Returns the engine to the condition right after its initialisation, with
 * the same window and wrapping, from any state (finished or broken
 * included).  Sets `input_total` and `output_total` to 0, `message` to null
 * and, for a wrapped stream, `checksum` to 1.
 *
 * Returns:
 *   RESULT_OK            when the stream is ready for a new start
 *   RESULT_STREAM_ERROR  when `stream` is null, not initialised, or a
 *                        compressor's
 */
QELT_EXPORT int inflateReset(codec_stream *stream);

/* inflateSetDictionary - give a decompressor the dictionary its stream asks for.
 *
 * Valid only right after inflate returned RESULT_NEED_DICTIONARY.  The
 * Adler-32 of all `length` bytes at `dictionary` must equal `checksum`, the
 * identifier from the stream header.  The bytes become the window's history
 * (only the last 2^bits - 1 when the dictionary is at least 2^bits bytes
 * long); they are copied, not delivered as output, and do not enter the
 * stream's checksum, which becomes 1.
 *
 * Returns:
 *   RESULT_OK            when the dictionary is in place: call inflate
 *   RESULT_DATA_ERROR    when its Adler-32 differs from the identifier;
 *                        nothing changes, another dictionary may be tried
 *   RESULT_STREAM_ERROR  when `stream` is null, not initialised, or a
 *                        compressor's, no dictionary is awaited (for example
 *                        on a raw stream), or `dictionary` is null while
 *                        `length` is not 0
 */
QELT_EXPORT int inflateSetDictionary(codec_stream *stream, const uint8_t *dictionary,
                                     uint32_t length);

/* inflateSync - skip damaged input up to the next full-flush point.
 *
 * Looks through the input for the bytes 00 00 FF FF that end the empty
 * stored block of a FLUSH_SYNC or FLUSH_FULL, taking every byte it scans
 * (`input_next`, `input_available` and `input_total` account for them); a
 * pattern split across calls is found.  The stream is marked broken at once,
 * so inflate returns RESULT_DATA_ERROR until a flush point is found.  Once
 * found, the input stands just after it and decoding resumes there with a
 * block header, the window empty, `message` null and the totals kept.  Data
 * after a FLUSH_FULL point decodes correctly; after a FLUSH_SYNC it may refer
 * to history that is lost.  For a wrapped stream the checksum restarts there,
 * so the trailer fails its check unless nothing was decoded before.  The
 * search is refused (no input taken) after a damaged header or trailer.
 *
 * Returns:
 *   RESULT_OK            when a flush point was found: call inflate
 *   RESULT_BUFFER_ERROR  when there is no input; the stream stays broken
 *   RESULT_DATA_ERROR    when the input ended before a flush point (all of
 *                        it taken: give more and call again), or the search
 *                        is refused (only inflateReset revives the stream)
 *   RESULT_STREAM_ERROR  when `stream` is null, not initialised, or a
 *                        compressor's, or `input_next` is null with input
 *                        available; nothing changes
 */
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

/* compress - compress a whole buffer into a wrapped stream in one call.
 *
 * Compresses the `input_length` bytes at `input` into one complete RFC 1950
 * stream at `output`, at the default level (6) with a 32 KiB window, memory
 * level 8 and the default strategy.  `*output_length` gives the size of the
 * output buffer on entry and receives the compressed size on success only;
 * an output buffer of QELT_COMPRESS_BOUND(input_length) bytes is always
 * large enough.  The call sets up and ends a compressor of its own (about
 * 437 KiB through the default hooks), so many small calls pay that cost each
 * time; a stream with deflateReset avoids it.  On failure the output buffer
 * may hold part of a result and all memory has been released.
 *
 * Returns:
 *   RESULT_OK            when the whole stream is in `output`
 *   RESULT_BUFFER_ERROR  when the output buffer is too small
 *   RESULT_MEMORY_ERROR  when memory for the compressor cannot be had
 *   RESULT_STREAM_ERROR  when `output_length` or `output` is null, or
 *                        `input` is null while `input_length` is not 0
 */
QELT_EXPORT int compress(uint8_t *output, uint32_t *output_length, const uint8_t *input,
                         uint32_t input_length);

/* uncompress - decompress a whole wrapped stream from a buffer in one call.
 *
 * Decompresses the RFC 1950 stream in the `input_length` bytes at `input`
 * into `output`.  `*output_length` gives the size of the output buffer on
 * entry and receives the decompressed size on success only; the caller must
 * know a large enough size (for example one stored beside the data).  Bytes
 * after the end of the stream are ignored.  The call sets up and ends a
 * decompressor of its own.  On failure the output buffer may hold part of
 * the data and all memory has been released.
 *
 * Returns:
 *   RESULT_OK              when the whole stream is decoded into `output`
 *   RESULT_BUFFER_ERROR    when the output buffer is too small, or the input
 *                          ends before the stream does (also when it is empty)
 *   RESULT_DATA_ERROR      when the input is damaged (header, blocks or trailer)
 *   RESULT_NEED_DICTIONARY when the stream needs a preset dictionary (use
 *                          inflate and inflateSetDictionary for such streams)
 *   RESULT_MEMORY_ERROR    when memory for the decompressor cannot be had
 *   RESULT_STREAM_ERROR    when `output_length` or `input` is null (even
 *                          with `input_length` 0), or `output` is null while
 *                          `*output_length` is not 0
 */
QELT_EXPORT int uncompress(uint8_t *output, uint32_t *output_length, const uint8_t *input,
                           uint32_t input_length);

/* Gzip files.  A file is opened for reading or writing, never both.  A
 * written file holds one gzip member (10-byte header without name or time,
 * raw DEFLATE data with a 32 KiB window, CRC-32 and length trailer); a read
 * takes any number of members one after the other, checks each trailer,
 * skips the optional header fields, and delivers input that is not gzip
 * data unchanged.  The gzip_file record and its buffers are obtained with
 * malloc; gzclose releases them.  A handle is used by one thread at a time. */

/* gzopen - open a gzip file by name for reading or writing.
 *
 * `mode` holds 'r' (read), 'w' (write, truncating the file) or 'a' (append
 * a new member to the file's end); the last of these letters wins.  A digit
 * '0' to '9' gives the compression level (default 6); every other character
 * (for example 'b') is passed to fopen.  Opening for reading also reads the
 * first member's header; a bad header does not fail the open, but every
 * gzread then returns -1.  `errno` is set to 0 before the file is opened, so
 * that after a failed open it tells why when the file was the cause.
 *
 * Returns:
 *   a handle for gzread or gzwrite, gzflush, gzerror and gzclose; null when
 *   `path` or `mode` is null, the mode has no 'r', 'w' or 'a', memory is
 *   short, or the file cannot be opened.
 */
QELT_EXPORT gzip_file *gzopen(const char *path, const char *mode);

/* gzdopen - open a gzip file on an open file descriptor.
 *
 * As gzopen, on `descriptor` (through fdopen) instead of a named file; the
 * name "<fd:N>" stands for the file in gzerror's texts.  gzclose closes the
 * descriptor.  When the call fails the descriptor stays open and the
 * caller's.
 *
 * Returns:
 *   a handle, as gzopen; null when `descriptor` is negative, `mode` is null
 *   or has no 'r', 'w' or 'a', memory is short, or fdopen fails.
 */
QELT_EXPORT gzip_file *gzdopen(int descriptor, const char *mode);

/* gzread - read decompressed bytes from a gzip file.
 *
 * Fills `buffer` with up to `length` bytes of the file's decompressed data
 * (at most INT_MAX in one call), going from one member to the next and
 * delivering data that is not gzip unchanged.  A short count is no failure:
 * call again until 0.
 *
 * Returns:
 *   the number of bytes delivered, 1 to `length`, when there were any;
 *   0 at the end of the data, and when `length` is 0;
 *   -1 when the data is damaged or cut short, or the file cannot be read
 *     (gzerror tells which); the bytes decoded before the damage come
 *     first (the call that delivers them returns their count, the next
 *     one -1), and every later call returns -1 too;
 *   RESULT_STREAM_ERROR when `file` is null or not open for reading, or
 *     `buffer` is null while `length` is not 0.
 */
QELT_EXPORT int gzread(gzip_file *file, void *buffer, uint32_t length);

/* gzwrite - compress bytes into a gzip file.
 *
 * Compresses the `length` bytes at `buffer` (at most INT_MAX in one call)
 * into the file's member; compressed data is written to the file in blocks
 * of 4096 bytes as it accrues.  The bytes are taken at once: the caller may
 * reuse the buffer when the call returns.
 *
 * Returns:
 *   the number of bytes taken: `length` (or INT_MAX, if less) on success;
 *     fewer, 0 included, when writing failed or the compressor refused
 *     (gzerror tells why; after a write failure nothing more is taken);
 *   RESULT_STREAM_ERROR when `file` is null or not open for writing, or
 *     `buffer` is null while `length` is not 0.
 */
QELT_EXPORT int gzwrite(gzip_file *file, const void *buffer, uint32_t length);

/* gzflush - push the compressed data so far into a gzip file.
 *
 * Compresses what gzwrite has given with the flush mode `flush` (see the
 * flush modes above), writes all compressed output to the file and flushes
 * the standard I/O stream.  FLUSH_SYNC makes everything written so far
 * decodable from the file; FLUSH_FINISH ends the compressed data, after
 * which the file takes no more data (gzclose still writes the trailer).
 * Flushing often costs compression.
 *
 * Returns:
 *   RESULT_OK            when the data is in the file
 *   RESULT_BUFFER_ERROR  when there was nothing to flush (for example a
 *                        second FLUSH_SYNC with no data in between); harmless
 *   RESULT_FILE_ERROR    when writing the file failed (`errno` tells why)
 *   RESULT_STREAM_ERROR  when `file` is null or not open for writing, or
 *                        `flush` is not a flush mode, or data follows the finish
 */
QELT_EXPORT int gzflush(gzip_file *file, int flush);

/* gzclose - finish and close a gzip file.
 *
 * For a file open for writing: compresses what is left, ends the member with
 * its trailer and closes the file.  For reading: closes the file.  In every
 * case the handle and all its memory are released; the handle must not be
 * used again, even when the call reports a failure.
 *
 * Returns:
 *   RESULT_OK            when the file was finished and closed without fault
 *   RESULT_FILE_ERROR    when writing or closing the file failed
 *   RESULT_DATA_ERROR    when reading had found damaged or cut-short data
 *   RESULT_STREAM_ERROR  when `file` is null
 *   another negative result code when the file's last operation had failed
 *                        with it (gzerror's code before the close)
 */
QELT_EXPORT int gzclose(gzip_file *file);

/* gzerror - describe the last failure of a gzip file.
 *
 * Stores the file's last result code in `*result` (when `result` is not
 * null): RESULT_OK, a negative code, or RESULT_STREAM_END once the data has
 * been read to its end.
 *
 * Returns:
 *   the empty text when the last result is RESULT_OK; otherwise the text
 *   "NAME: DETAIL", NAME being the path given to gzopen or "<fd:N>" and
 *   DETAIL the decompressor's message or the generic text of the code (a
 *   file failure reads "file error": see errno for its cause).  The text
 *   belongs to the handle and stays valid until the next gzerror or gzclose
 *   on it; when it cannot be allocated, DETAIL alone is returned.  For a null
 *   `file`, "stream error" (and `*result` RESULT_STREAM_ERROR).  Never null.
 */
QELT_EXPORT const char *gzerror(gzip_file *file, int *result);

/* adler32 - update an Adler-32 checksum (RFC 1950) with more bytes.
 *
 * Returns the checksum of the data so far followed by the `length` bytes at
 * `bytes`, `running` being the checksum of the data so far.  Start with
 * adler32(0, NULL, 0), which gives the initial value 1; feeding the data in
 * pieces of any size, empty ones included, gives the value of feeding it
 * whole.  It reads only its arguments: any thread may call it at any time.
 *
 * Returns:
 *   the updated checksum; 1 (the initial value) when `bytes` is null,
 *   whatever `running` and `length` are; `running` when `length` is 0.
 */
QELT_EXPORT uint32_t adler32(uint32_t running, const uint8_t *bytes, uint32_t length);

/* crc32 - update a CRC-32 checksum (the one of RFC 1952) with more bytes.
 *
 * Returns the CRC-32 of the data so far followed by the `length` bytes at
 * `bytes`, `running` being the CRC-32 of the data so far.  Start with
 * crc32(0, NULL, 0), which gives the initial value 0; pieces of any size
 * give the value of the whole.  It reads only its arguments and constant
 * tables: any thread may call it at any time.
 *
 * Returns:
 *   the updated CRC-32; 0 (the initial value) when `bytes` is null,
 *   whatever `running` and `length` are; `running` when `length` is 0.
 */
QELT_EXPORT uint32_t crc32(uint32_t running, const uint8_t *bytes, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* QELT_H */
