/* profile_training.c: the training run of the profile-guided build.  It
 * drives the library through its public calls over inputs it makes itself
 * (text, records, logs, genome-like letters, machine code-like bytes and
 * noise), so that the build needs nothing outside the source tree: whole
 * buffers at every level and strategy, small messages by fresh and by reset
 * streams, streaming in small pieces, gzip files and the checksums.  Every
 * result is checked; a wrong one is reported and ends the run early, but not
 * the build, whose tests then show the fault in full (a profile steers only
 * the compiler, never what the code computes).
 *   profile_training SCRATCH_DIRECTORY */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qelt.h"

static uint64_t random_state = 0x9e3779b97f4a7c15u;

static uint32_t next_random(void) {
    random_state ^= random_state << 13;
    random_state ^= random_state >> 7;
    random_state ^= random_state << 17;
    return (uint32_t)(random_state >> 16);
}

static void fail(const char *what) {
    fprintf(stderr, "profile_training: %s; the training ends here (the tests will show more)\n",
            what);
    exit(0);
}

static const char *const words[] = {
    "the", "of", "and", "stream", "block", "window", "length", "distance", "code", "table",
    "input", "output", "level", "match", "literal", "header", "file", "error", "value", "buffer",
    "compress", "function", "return", "static", "const", "struct", "size", "count", "first", "next"};
enum { word_count = sizeof words / sizeof words[0] };

static size_t put(uint8_t *at, size_t room, const char *text) {
    size_t n = strlen(text);
    if (n > room) n = room;
    memcpy(at, text, n);
    return n;
}

/* Prose-like text: words of skewed frequency, sentences and lines. */
static void make_text(uint8_t *out, size_t n) {
    size_t at = 0;
    while (at < n) {
        uint32_t r = next_random();
        uint32_t pick = (r % word_count) * (r % word_count) / word_count;
        at += put(out + at, n - at, words[pick]);
        if (at < n) out[at++] = (r >> 20) % 13 == 0 ? '\n' : ' ';
    }
}

/* Records and log lines: fixed shapes with changing numbers and names. */
static void make_records(uint8_t *out, size_t n, int as_log) {
    size_t at = 0;
    char line[256];
    unsigned serial = 0;
    while (at < n) {
        uint32_t r = next_random();
        if (as_log)
            snprintf(line, sizeof line, "2026-01-%02u %02u:%02u:%02u.%03u [%s] worker %u: %s %s %u\n",
                     1 + r % 28, r % 24, (r >> 5) % 60, (r >> 11) % 60, (r >> 17) % 1000,
                     (r >> 3) % 7 ? "info" : "warn", (r >> 9) % 16, words[r % word_count],
                     words[(r >> 13) % word_count], serial++);
        else
            snprintf(line, sizeof line,
                     "{\"id\": %u, \"name\": \"%s-%s\", \"active\": %s, \"score\": %u.%02u},\n",
                     serial++, words[r % word_count], words[(r >> 7) % word_count],
                     (r >> 3) & 1 ? "true" : "false", (r >> 12) % 100, (r >> 20) % 100);
        at += put(out + at, n - at, line);
    }
}

/* Four letters with repeated, slightly mutated stretches. */
static void make_genome(uint8_t *out, size_t n) {
    static const char letters[] = "ACGT";
    for (size_t at = 0; at < n;) {
        uint32_t r = next_random();
        if (at > 4096 && r % 3 == 0) {
            size_t from = at - 1 - (r >> 8) % 4000, len = 20 + (r >> 4) % 200;
            for (size_t i = 0; i < len && at < n; i++, at++)
                out[at] = next_random() % 50 ? out[from + i] : letters[next_random() & 3];
        } else {
            for (int i = 0; i < 16 && at < n; i++, at++) out[at] = letters[(r >> (2 * i)) & 3];
        }
    }
}

/* Machine code-like bytes: many zeros, recurring short patterns, some noise. */
static void make_binary(uint8_t *out, size_t n) {
    for (size_t at = 0; at < n;) {
        uint32_t r = next_random();
        switch (r % 4) {
        case 0:
            for (uint32_t i = 0; i < 1 + (r >> 8) % 24 && at < n; i++) out[at++] = 0;
            break;
        case 1:
            if (at > 256) {
                size_t from = at - 1 - (r >> 8) % 256;
                for (uint32_t i = 0; i < 3 + (r >> 16) % 12 && at < n; i++) out[at++] = out[from + i];
                break;
            }
            /* fall through */
        default:
            for (int i = 0; i < 4 && at < n; i++) out[at++] = (uint8_t)(r >> (8 * i));
        }
    }
}

static void make_noise(uint8_t *out, size_t n) {
    for (size_t at = 0; at < n; at++) out[at] = (uint8_t)next_random();
}

/* Compresses `data` whole, or in pieces of `piece` bytes with the output
 * taken `piece` bytes at a time, and returns the compressed length. */
static size_t compress_buffer(const uint8_t *data, size_t n, uint8_t *packed, size_t room,
                              int level, int window_bits, int strategy, size_t piece) {
    codec_stream s;
    memset(&s, 0, sizeof s);
    if (deflateInit2(&s, level, METHOD_DEFLATE, window_bits, 8, strategy) != RESULT_OK)
        fail("deflateInit2 failed");
    size_t given = 0;
    int result = RESULT_OK;
    s.output_next = packed;
    while (result != RESULT_STREAM_END) {
        size_t take = piece && n - given > piece ? piece : n - given;
        s.input_next = data + given;
        s.input_available = (uint32_t)take;
        given += take;
        int flush = given == n ? FLUSH_FINISH : FLUSH_NONE;
        do {
            size_t left = room - (size_t)(s.output_next - packed);
            s.output_available = (uint32_t)(piece && left > piece ? piece : left);
            result = deflate(&s, flush);
            if (result != RESULT_OK && result != RESULT_STREAM_END && result != RESULT_BUFFER_ERROR)
                fail("deflate failed");
        } while (result != RESULT_STREAM_END && (s.input_available > 0 || s.output_available == 0));
    }
    size_t length = s.output_total;
    deflateEnd(&s);
    return length;
}

/* Decompresses and compares with `data`, in pieces as above. */
static void check_inflate(const uint8_t *packed, size_t length, const uint8_t *data, size_t n,
                          uint8_t *out, int window_bits, size_t piece) {
    codec_stream s;
    memset(&s, 0, sizeof s);
    if (inflateInit2(&s, window_bits) != RESULT_OK) fail("inflateInit2 failed");
    s.input_next = packed;
    s.output_next = out;
    int result = RESULT_OK;
    while (result != RESULT_STREAM_END) {
        size_t in_left = length - (size_t)(s.input_next - packed);
        size_t out_left = n + 1 - (size_t)(s.output_next - out);
        s.input_available = (uint32_t)(piece && in_left > piece ? piece : in_left);
        s.output_available = (uint32_t)(piece && out_left > piece ? piece : out_left);
        result = inflate(&s, FLUSH_NONE);
        if (result != RESULT_OK && result != RESULT_STREAM_END) fail("inflate failed");
    }
    if (s.output_total != n || memcmp(out, data, n) != 0) fail("a round trip differs");
    inflateEnd(&s);
}

/* Many short messages, each by a fresh stream, then by one stream reset. */
static void messages(const uint8_t *data, size_t n, size_t size, int level, uint8_t *packed,
                     uint8_t *out) {
    size_t room = QELT_COMPRESS_BOUND(size);
    for (size_t at = 0; at + size <= n; at += size) {
        size_t length = compress_buffer(data + at, size, packed, room, level, -15, STRATEGY_DEFAULT, 0);
        check_inflate(packed, length, data + at, size, out, -15, 0);
    }
    codec_stream c, d;
    memset(&c, 0, sizeof c);
    memset(&d, 0, sizeof d);
    if (deflateInit2(&c, level, METHOD_DEFLATE, -15, 8, STRATEGY_DEFAULT) != RESULT_OK ||
        inflateInit2(&d, -15) != RESULT_OK)
        fail("message streams failed to start");
    for (size_t at = 0; at + size <= n; at += size) {
        deflateReset(&c);
        c.input_next = data + at;
        c.input_available = (uint32_t)size;
        c.output_next = packed;
        c.output_available = (uint32_t)room;
        if (deflate(&c, FLUSH_FINISH) != RESULT_STREAM_END) fail("message deflate failed");
        inflateReset(&d);
        d.input_next = packed;
        d.input_available = c.output_total;
        d.output_next = out;
        d.output_available = (uint32_t)size;
        if (inflate(&d, FLUSH_NONE) != RESULT_STREAM_END || memcmp(out, data + at, size) != 0)
            fail("message round trip differs");
    }
    deflateEnd(&c);
    inflateEnd(&d);
}

static void gzip_file_round_trip(const char *path, const uint8_t *data, size_t n, uint8_t *out) {
    gzip_file *f = gzopen(path, "wb6");
    if (!f) fail("gzopen for writing failed");
    for (size_t at = 0; at < n; at += 10000) {
        uint32_t take = (uint32_t)(n - at < 10000 ? n - at : 10000);
        if (gzwrite(f, data + at, take) != (int)take) fail("gzwrite failed");
    }
    if (gzclose(f) != RESULT_OK) fail("gzclose failed");
    f = gzopen(path, "rb");
    if (!f) fail("gzopen for reading failed");
    size_t got = 0;
    for (int r; (r = gzread(f, out + got, 8192)) > 0;) got += (size_t)r;
    gzclose(f);
    remove(path);
    if (got != n || memcmp(out, data, n) != 0) fail("the gzip file round trip differs");
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: profile_training SCRATCH_DIRECTORY\n");
        return 2;
    }
    enum { part = 1 << 19, kinds = 6 };
    size_t n = (size_t)part * kinds, room = QELT_COMPRESS_BOUND(n);
    uint8_t *data = malloc(n), *packed = malloc(room), *out = malloc(n + 1);
    if (!data || !packed || !out) fail("out of memory");
    make_text(data, part);
    make_records(data + part, part, 0);
    make_records(data + 2 * part, part, 1);
    make_genome(data + 3 * part, part);
    make_binary(data + 4 * part, part);
    make_noise(data + 5 * part, part);

    /* Whole buffers of each kind and of all together, at every level. */
    for (int level = 0; level <= 9; level++)
        for (int kind = 0; kind <= kinds; kind++) {
            const uint8_t *from = kind < kinds ? data + (size_t)kind * part : data;
            size_t size = kind < kinds ? part : n;
            if (level == 0 && kind < kinds) continue;
            size_t length = compress_buffer(from, size, packed, room, level, -15, STRATEGY_DEFAULT, 0);
            check_inflate(packed, length, from, size, out, -15, 0);
        }
    /* The other strategies, a wrapped stream, a small window and streaming in
     * small pieces both ways. */
    static const struct { int level, window_bits, strategy; size_t piece; } runs[] = {
        {6, -15, STRATEGY_FILTERED, 0},  {6, -15, STRATEGY_HUFFMAN_ONLY, 0},
        {6, 15, STRATEGY_DEFAULT, 0},    {6, -9, STRATEGY_DEFAULT, 0},
        {1, -15, STRATEGY_DEFAULT, 997},
        {6, 15, STRATEGY_DEFAULT, 4093}, {9, 15, STRATEGY_DEFAULT, 65536},
    };
    for (size_t i = 0; i < sizeof runs / sizeof runs[0]; i++) {
        size_t length = compress_buffer(data, 3 * part, packed, room, runs[i].level,
                                        runs[i].window_bits, runs[i].strategy, runs[i].piece);
        check_inflate(packed, length, data, 3 * part, out, runs[i].window_bits, runs[i].piece);
    }
    /* Small messages. */
    static const size_t sizes[] = {100, 1000, 4096, 65536};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        messages(data, n / 8, sizes[i], 1, packed, out);
        messages(data, n / 8, sizes[i], 6, packed, out);
    }
    /* The one-shot calls, a gzip file and the checksums. */
    uint32_t packed_length = (uint32_t)room, length = (uint32_t)n;
    if (compress(packed, &packed_length, data, (uint32_t)n) != RESULT_OK ||
        uncompress(out, &length, packed, packed_length) != RESULT_OK || length != n ||
        memcmp(out, data, n) != 0)
        fail("the one-shot round trip differs");
    char path[4096];
    snprintf(path, sizeof path, "%s/profile_training.gz", argv[1]);
    gzip_file_round_trip(path, data, 2 * part, out);
    uint32_t sums = 0;
    for (int i = 0; i < 8; i++) sums += crc32(0, data, (uint32_t)n) + adler32(1, data, (uint32_t)n);
    printf("profile_training: %zu bytes of each of %d kinds, checksums %08x\n", (size_t)part, kinds,
           (unsigned)sums);
    free(data);
    free(packed);
    free(out);
    return 0;
}
