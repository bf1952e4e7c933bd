// gzio.cpp: gzip files (RFC 1952) over the standard I/O library. A write makes
// one member; a read takes any number of members and hands non-gzip input over.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/qutil.h"
#include "qelt.h"

// An open gzip file; the handle callers hold is its address.
struct gzip_file {
    codec_stream codec;     // raw compressor (writing) or decompressor (reading)
    int32_t last_result;    // engine result, RESULT_FILE_ERROR, or a header's outcome
    uint32_t input_ended;   // a read of the file returned no bytes
    FILE *handle;           // the open file
    uint8_t *read_buffer;   // FILE_BUFFER_SIZE bytes of compressed input
    uint8_t *write_buffer;  // FILE_BUFFER_SIZE bytes of compressed output
    uint32_t running_crc;   // CRC-32 of the current member's uncompressed bytes
    char *error_text;       // the text last built by gzerror
    char *file_name;        // the path, or "<fd:N>" for a descriptor
    char *io_buffer;        // IO_BUFFER_SIZE bytes lent to the standard I/O stream
    uint32_t pass_through;  // the input is not (or no longer) gzip data
    char access;            // 'r', 'w', or 0 while opening
};

namespace qelt::engine {

namespace {

constexpr uint32_t FILE_BUFFER_SIZE = 4096;
constexpr uint32_t member_signature[2] = {0x1f, 0x8b};

// The member header as written: deflate, no optional fields, no time, Unix.
constexpr uint8_t written_header[10] = {0x1f, 0x8b, METHOD_DEFLATE, 0, 0, 0, 0, 0, 0, 3};

// FLG bits (RFC 1952); FTEXT (bit 0) carries nothing a reader needs.
constexpr int FLAG_HEADER_CRC = 0x02;
constexpr int FLAG_EXTRA = 0x04;
constexpr int FLAG_NAME = 0x08;
constexpr int FLAG_COMMENT = 0x10;
constexpr int FLAG_RESERVED = 0xe0;

// The standard I/O stream's own buffer. With the library's default of one
// 4096-byte block each 4096-byte read or write of ours became a system call,
// which cost about a tenth of the speed of fast levels; a larger buffer
// lets the same 4096-byte pieces pass through memory instead.
constexpr size_t IO_BUFFER_SIZE = 16 * FILE_BUFFER_SIZE;

constexpr size_t MODE_BUFFER_SIZE = 80;
constexpr int RAW_WINDOW_BITS = -15;
constexpr int MEMORY_LEVEL = 8;

// gzread and gzwrite report their counts as signed integers, so one call moves
// at most this many bytes; a caller asking for more sees a short count, as it
// would at any other stopping point, and calls again.
constexpr uint32_t CALL_LIMIT = INT_MAX;

int release_file(gzip_file *file);

// The generic text of a result code, safe for any value.
const char *generic_text(int code) {
    return code <= RESULT_NEED_DICTIONARY && code >= RESULT_VERSION_ERROR ? error_text(code) : "";
}

bool is_failure_for_reading(int result) {
    return result == RESULT_DATA_ERROR || result == RESULT_FILE_ERROR;
}

// Folds bytes into the member's CRC. Callers fold after each engine call,
// while the bytes just produced or taken are still in cache, rather than once
// over a caller's buffer that may be far larger than the cache.
void fold_crc(gzip_file *file, const uint8_t *from, const uint8_t *to) {
    if (to != from)
        file->running_crc = crc32(file->running_crc, from, static_cast<uint32_t>(to - from));
}

// Tops up `read_buffer` behind the bytes not taken yet, which move to its
// start, and returns the count read. A read of no bytes ends the input.
uint32_t fill_input(gzip_file *file) {
    codec_stream &codec = file->codec;
    if (file->input_ended || codec.input_available == FILE_BUFFER_SIZE) return 0;
    if (codec.input_available != 0 && codec.input_next != file->read_buffer)
        std::memmove(file->read_buffer, codec.input_next, codec.input_available);
    codec.input_next = file->read_buffer;
    errno = 0;
    size_t count = std::fread(file->read_buffer + codec.input_available, 1,
                              FILE_BUFFER_SIZE - codec.input_available, file->handle);
    codec.input_available += static_cast<uint32_t>(count);
    if (count == 0) {
        file->input_ended = 1;
        if (std::ferror(file->handle)) file->last_result = RESULT_FILE_ERROR;
    }
    return static_cast<uint32_t>(count);
}

// The next compressed input byte, 0 to 255, or -1 at the end of the input.
int next_input_byte(gzip_file *file) {
    codec_stream &codec = file->codec;
    if (codec.input_available == 0 && fill_input(file) == 0) return -1;
    --codec.input_available;
    return *codec.input_next++;
}

// A failed read inside a header or trailer is damaged data, unless the file
// itself failed, which stays the more precise account.
void input_cut_short(gzip_file *file) {
    if (file->last_result != RESULT_FILE_ERROR) file->last_result = RESULT_DATA_ERROR;
}

// Four bytes, least significant first; false when the input ends among them.
bool read_le32(gzip_file *file, uint32_t *value) {
    uint32_t assembled = 0;
    for (int i = 0; i < 4; ++i) {
        int byte = next_input_byte(file);
        if (byte < 0) {
            input_cut_short(file);
            return false;
        }
        assembled |= static_cast<uint32_t>(byte) << (8 * i);
    }
    *value = assembled;
    return true;
}

bool write_le32(FILE *handle, uint32_t value) {
    bool written = true;
    for (int i = 0; i < 4; ++i)
        written &= std::fputc(static_cast<int>((value >> (8 * i)) & 0xff), handle) != EOF;
    return written;
}

// Reads a member header and leaves its outcome in `last_result`: RESULT_OK
// for a member (or for non-gzip input, with `pass_through` set), RESULT_STREAM_END
// when nothing follows, RESULT_DATA_ERROR for a header that cannot be used.
void parse_member_header(gzip_file *file) {
    codec_stream &codec = file->codec;

    // Both identification bytes are compared where they lie in the buffer, so
    // that input which is not gzip data is handed over whole, including a
    // first byte 0x1F whose partner is not 0x8B.
    if (codec.input_available < 2 && fill_input(file) == 0 &&
        file->last_result == RESULT_FILE_ERROR)
        return;
    if (codec.input_available < 2 || codec.input_next[0] != member_signature[0] ||
        codec.input_next[1] != member_signature[1]) {
        file->pass_through = 1;
        file->last_result = codec.input_available == 0 ? RESULT_STREAM_END : RESULT_OK;
        return;
    }
    codec.input_next += 2;
    codec.input_available -= 2;

    int method = next_input_byte(file);
    int flags = next_input_byte(file);
    if (method != METHOD_DEFLATE || flags < 0 || (flags & FLAG_RESERVED) != 0) {
        input_cut_short(file);
        return;
    }

    bool cut_short = false;
    auto skip_bytes = [&](uint32_t count) {
        for (; count != 0 && !cut_short; --count) cut_short = next_input_byte(file) < 0;
    };
    auto skip_zero_terminated = [&] {
        while (!cut_short) {
            int byte = next_input_byte(file);
            cut_short = byte < 0;
            if (byte <= 0) break;
        }
    };

    skip_bytes(6);  // MTIME, XFL, OS
    if (flags & FLAG_EXTRA) {
        int low = next_input_byte(file);
        int high = next_input_byte(file);
        if (high < 0)
            cut_short = true;
        else
            skip_bytes(static_cast<uint32_t>(low | (high << 8)));
    }
    if (flags & FLAG_NAME) skip_zero_terminated();
    if (flags & FLAG_COMMENT) skip_zero_terminated();
    if (flags & FLAG_HEADER_CRC) skip_bytes(2);

    if (cut_short)
        input_cut_short(file);
    else
        file->last_result = RESULT_OK;
}

// Checks the trailer of the member just decoded and looks for the next one.
void finish_member(gzip_file *file) {
    uint32_t stored_crc, stored_size;
    if (!read_le32(file, &stored_crc)) return;
    if (stored_crc != file->running_crc) {
        file->last_result = RESULT_DATA_ERROR;
        return;
    }
    if (!read_le32(file, &stored_size)) return;
    if (stored_size != file->codec.output_total) {
        file->last_result = RESULT_DATA_ERROR;
        return;
    }
    parse_member_header(file);
    if (file->last_result == RESULT_OK) {
        inflateReset(&file->codec);
        file->running_crc = crc32(0, nullptr, 0);
    }
}

// Hands input that is not gzip data to the caller: first what the buffer
// holds, then straight from the file into the caller's space.
void copy_pass_through(gzip_file *file) {
    codec_stream &codec = file->codec;
    uint32_t buffered = codec.input_available < codec.output_available ? codec.input_available
                                                                       : codec.output_available;
    if (buffered != 0) {
        std::memcpy(codec.output_next, codec.input_next, buffered);
        codec.input_next += buffered;
        codec.input_available -= buffered;
        codec.output_next += buffered;
        codec.output_available -= buffered;
    }
    if (codec.output_available == 0 || file->input_ended) return;
    errno = 0;
    size_t count = std::fread(codec.output_next, 1, codec.output_available, file->handle);
    codec.output_next += count;
    codec.output_available -= static_cast<uint32_t>(count);
    if (count == 0) {
        file->input_ended = 1;
        if (std::ferror(file->handle)) file->last_result = RESULT_FILE_ERROR;
    }
}

gzip_file *open_file(const char *name, const char *mode, int descriptor) {
    if (name == nullptr || mode == nullptr) return nullptr;

    auto *file = static_cast<gzip_file *>(std::malloc(sizeof(gzip_file)));
    if (file == nullptr) return nullptr;
    *file = gzip_file{};
    file->running_crc = crc32(0, nullptr, 0);

    size_t name_size = std::strlen(name) + 1;
    file->file_name = static_cast<char *>(std::malloc(name_size));
    if (file->file_name == nullptr) {
        release_file(file);
        return nullptr;
    }
    std::memcpy(file->file_name, name, name_size);

    // Every character but the level digits goes to the standard I/O mode; a
    // mode longer than the buffer keeps its first characters, and the whole
    // string is still scanned for the direction and the level.
    int level = LEVEL_DEFAULT;
    char io_mode[MODE_BUFFER_SIZE];
    size_t io_mode_length = 0;
    for (const char *p = mode; *p != '\0'; ++p) {
        if (*p == 'r') file->access = 'r';
        if (*p == 'w' || *p == 'a') file->access = 'w';
        if (*p >= '0' && *p <= '9')
            level = *p - '0';
        else if (io_mode_length < MODE_BUFFER_SIZE - 1)
            io_mode[io_mode_length++] = *p;
    }
    io_mode[io_mode_length] = '\0';
    if (file->access == 0) {
        release_file(file);
        return nullptr;
    }

    codec_stream &codec = file->codec;
    int result;
    uint8_t *buffer;
    if (file->access == 'w') {
        result = deflateInit2_(&codec, level, METHOD_DEFLATE, RAW_WINDOW_BITS, MEMORY_LEVEL,
                               STRATEGY_DEFAULT, QELT_VERSION, sizeof(codec_stream));
        buffer = file->write_buffer = static_cast<uint8_t *>(std::malloc(FILE_BUFFER_SIZE));
        codec.output_next = file->write_buffer;
    } else {
        result = inflateInit2_(&codec, RAW_WINDOW_BITS, QELT_VERSION, sizeof(codec_stream));
        buffer = file->read_buffer = static_cast<uint8_t *>(std::malloc(FILE_BUFFER_SIZE));
        codec.input_next = file->read_buffer;
    }
    if (result != RESULT_OK || buffer == nullptr) {
        release_file(file);
        return nullptr;
    }
    codec.output_available = FILE_BUFFER_SIZE;

    errno = 0;
    file->handle = descriptor < 0 ? std::fopen(name, io_mode) : fdopen(descriptor, io_mode);
    if (file->handle == nullptr) {
        int open_errno = errno;  // the caller learns from errno why the open failed
        release_file(file);
        errno = open_errno;
        return nullptr;
    }
    // Without the larger buffer the stream keeps its default one: slower, not wrong.
    file->io_buffer = static_cast<char *>(std::malloc(IO_BUFFER_SIZE));
    if (file->io_buffer != nullptr &&
        std::setvbuf(file->handle, file->io_buffer, _IOFBF, IO_BUFFER_SIZE) != 0) {
        std::free(file->io_buffer);
        file->io_buffer = nullptr;
    }

    if (file->access == 'w') {
        if (std::fwrite(written_header, 1, sizeof written_header, file->handle) !=
            sizeof written_header)
            file->last_result = RESULT_FILE_ERROR;
    } else {
        parse_member_header(file);
    }
    return file;
}

int release_file(gzip_file *file) {
    if (file == nullptr) return RESULT_STREAM_ERROR;
    std::free(file->error_text);
    int result = RESULT_OK;
    if (file->codec.internal != nullptr)
        result = file->access == 'w' ? deflateEnd(&file->codec) : inflateEnd(&file->codec);
    if (file->handle != nullptr && std::fclose(file->handle) != 0) result = RESULT_FILE_ERROR;
    if (file->last_result < 0) result = file->last_result;
    std::free(file->read_buffer);
    std::free(file->write_buffer);
    std::free(file->file_name);
    std::free(file->io_buffer);  // only after fclose, which still writes from it
    std::free(file);
    return result;
}

}  // namespace

}  // namespace qelt::engine

using namespace qelt::engine;

extern "C" QELT_EXPORT gzip_file *gzopen(const char *path, const char *mode) {
    return open_file(path, mode, -1);
}

extern "C" QELT_EXPORT gzip_file *gzdopen(int descriptor, const char *mode) {
    if (descriptor < 0) return nullptr;
    char name[sizeof "<fd:>" + 11];  // a 32-bit int takes at most 11 characters
    std::snprintf(name, sizeof name, "<fd:%d>", descriptor);
    return open_file(name, mode, descriptor);
}

extern "C" QELT_EXPORT int gzread(gzip_file *file, void *buffer, uint32_t length) {
    if (file == nullptr || file->access != 'r') return RESULT_STREAM_ERROR;
    if (buffer == nullptr && length != 0) return RESULT_STREAM_ERROR;
    if (is_failure_for_reading(file->last_result)) return -1;
    if (file->last_result == RESULT_STREAM_END) return 0;
    if (length > CALL_LIMIT) length = CALL_LIMIT;

    codec_stream &codec = file->codec;
    codec.output_next = static_cast<uint8_t *>(buffer);
    codec.output_available = length;
    while (codec.output_available != 0) {
        if (file->pass_through) {
            copy_pass_through(file);
            break;
        }
        if (codec.input_available == 0 && fill_input(file) == 0 &&
            file->last_result == RESULT_FILE_ERROR)
            break;
        const uint8_t *run_start = codec.output_next;
        int result = inflate(&codec, FLUSH_NONE);
        // With no input left to offer, a call that could make no progress
        // means the member was cut short: that is damaged data, not the end.
        if (result == RESULT_BUFFER_ERROR && codec.input_available == 0 && file->input_ended)
            result = RESULT_DATA_ERROR;
        file->last_result = result;
        fold_crc(file, run_start, codec.output_next);
        if (result == RESULT_STREAM_END) finish_member(file);
        if (file->last_result != RESULT_OK) break;
    }

    uint32_t delivered = length - codec.output_available;
    // A count of 0 would read as the end of the data; a failure that leaves
    // nothing to deliver is reported as one.
    if (delivered == 0 && file->last_result < 0) return -1;
    return static_cast<int>(delivered);
}

extern "C" QELT_EXPORT int gzwrite(gzip_file *file, const void *buffer, uint32_t length) {
    if (file == nullptr || file->access != 'w') return RESULT_STREAM_ERROR;
    if (buffer == nullptr && length != 0) return RESULT_STREAM_ERROR;
    // After a failed write the file's bytes are no longer known, so nothing
    // more is taken; the failure stays for gzerror and gzclose to report.
    if (file->last_result == RESULT_FILE_ERROR) return 0;
    if (length > CALL_LIMIT) length = CALL_LIMIT;

    codec_stream &codec = file->codec;
    codec.input_next = static_cast<const uint8_t *>(buffer);
    codec.input_available = length;
    while (codec.input_available != 0) {
        if (codec.output_available == 0) {
            codec.output_next = file->write_buffer;
            if (std::fwrite(file->write_buffer, 1, FILE_BUFFER_SIZE, file->handle) !=
                FILE_BUFFER_SIZE) {
                file->last_result = RESULT_FILE_ERROR;
                break;
            }
            codec.output_available = FILE_BUFFER_SIZE;
        }
        // The member's CRC covers exactly the bytes the compressor took, so
        // the trailer stays true to the data even after a short write.
        const uint8_t *taken_from = codec.input_next;
        file->last_result = deflate(&codec, FLUSH_NONE);
        fold_crc(file, taken_from, codec.input_next);
        if (file->last_result != RESULT_OK) break;
    }
    return static_cast<int>(length - codec.input_available);
}

extern "C" QELT_EXPORT int gzflush(gzip_file *file, int flush) {
    if (file == nullptr || file->access != 'w') return RESULT_STREAM_ERROR;
    if (file->last_result == RESULT_FILE_ERROR) return RESULT_FILE_ERROR;

    codec_stream &codec = file->codec;
    codec.input_available = 0;
    bool done = false;
    for (;;) {
        uint32_t held = FILE_BUFFER_SIZE - codec.output_available;
        if (held != 0) {
            if (std::fwrite(file->write_buffer, 1, held, file->handle) != held) {
                file->last_result = RESULT_FILE_ERROR;
                return RESULT_FILE_ERROR;
            }
            codec.output_next = file->write_buffer;
            codec.output_available = FILE_BUFFER_SIZE;
        }
        if (done) break;
        file->last_result = deflate(&codec, flush);
        // Space left over means the compressor has given all it had.
        done = codec.output_available != 0 || file->last_result == RESULT_STREAM_END;
        if (file->last_result != RESULT_OK && file->last_result != RESULT_STREAM_END) break;
    }
    // The standard I/O stream may hold the bytes back until now, so its
    // failure is the file's failure.
    if (std::fflush(file->handle) != 0) {
        file->last_result = RESULT_FILE_ERROR;
        return RESULT_FILE_ERROR;
    }
    return file->last_result == RESULT_STREAM_END ? RESULT_OK : file->last_result;
}

extern "C" QELT_EXPORT int gzclose(gzip_file *file) {
    if (file == nullptr) return RESULT_STREAM_ERROR;
    if (file->access == 'w') {
        if (gzflush(file, FLUSH_FINISH) != RESULT_OK) return release_file(file);
        if (!write_le32(file->handle, file->running_crc) ||
            !write_le32(file->handle, file->codec.input_total))
            file->last_result = RESULT_FILE_ERROR;
    }
    return release_file(file);
}

extern "C" QELT_EXPORT const char *gzerror(gzip_file *file, int *result) {
    if (file == nullptr) {
        if (result != nullptr) *result = RESULT_STREAM_ERROR;
        return error_text(RESULT_STREAM_ERROR);
    }
    if (result != nullptr) *result = file->last_result;
    if (file->last_result == RESULT_OK) return error_text(RESULT_OK);

    const char *detail = file->last_result == RESULT_FILE_ERROR ? "" : file->codec.message;
    if (detail == nullptr || *detail == '\0') detail = generic_text(file->last_result);

    std::free(file->error_text);
    size_t name_length = std::strlen(file->file_name);
    size_t detail_length = std::strlen(detail);
    file->error_text = static_cast<char *>(std::malloc(name_length + 2 + detail_length + 1));
    // Without room for the full text the detail alone, a constant, still
    // tells the caller what went wrong.
    if (file->error_text == nullptr) return detail;
    std::memcpy(file->error_text, file->file_name, name_length);
    std::memcpy(file->error_text + name_length, ": ", 2);
    std::memcpy(file->error_text + name_length + 2, detail, detail_length + 1);
    return file->error_text;
}
