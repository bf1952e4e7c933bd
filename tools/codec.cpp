// codec.cpp: drives the library's raw deflate and inflate engines over
// file descriptors and frames their data as gzip members.
#include "codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gzip_member.h"
#include "parallel_decode.h"
#include "qelt.h"

namespace qelt_tool {

namespace {

// The window bits of a raw stream: negative for no RFC 1950 wrapper.
constexpr int RAW_WINDOW_BITS = -15;
constexpr int MEMORY_LEVEL = 8;

// One piece of engine input never exceeds what `input_available` can hold.
uint32_t piece(size_t length) {
    return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

int engine_failure(const char *name, int result, const codec_stream &stream) {
    if (result == RESULT_MEMORY_ERROR) return report_error(name, "out of memory");
    if (stream.message && *stream.message)
        return report_error(name, "invalid compressed data -- %s", stream.message);
    return report_error(name, "invalid compressed data -- format violated");
}

int write_failure(const output_sink &out) {
    return report_error(out.name, "%s", std::strerror(out.error));
}

int end_of_input(const input_source &in) {
    if (in.error) return report_error(in.name, "%s", std::strerror(in.error));
    return report_error(in.name, "unexpected end of file");
}

bool all_zero(input_source &in) {
    for (;;) {
        for (size_t i = in.pos; i < in.end; ++i)
            if (in.buffer[i] != 0) return false;
        in.pos = in.end;
        if (!source_fill(in)) return in.error == 0;
    }
}

int copy_through(input_source &in, output_sink &out, progress &line, transfer_totals &totals) {
    do {
        if (!sink_write(out, in.buffer + in.pos, in.buffered())) return write_failure(out);
        in.pos = in.end;
        progress_update(line, in.total_read);
    } while (source_fill(in));
    if (in.error) return report_error(in.name, "%s", std::strerror(in.error));
    totals.bytes_in = in.total_read;
    totals.bytes_out = totals.plain_bytes = out.written;
    return STATUS_OK;
}

// What a header that is not the start of a member means; STATUS_OK for the
// silent ends.
int header_problem(input_source &in, header_outcome outcome, const member_header &header,
                   bool first_member) {
    switch (outcome) {
        case header_outcome::member:
            return STATUS_OK;
        case header_outcome::no_input:
            return first_member ? report_error(in.name, "unexpected end of file") : STATUS_OK;
        case header_outcome::not_gzip:
            if (first_member) return report_error(in.name, "not in gzip format");
            // Padding with zero bytes (tape blocks, fixed-size records) is
            // common and harmless; anything else is worth a warning.
            if (all_zero(in)) return STATUS_OK;
            if (in.error) return report_error(in.name, "%s", std::strerror(in.error));
            return report_warning(in.name, "decompression OK, trailing garbage ignored");
        case header_outcome::truncated:
            return end_of_input(in);
        case header_outcome::unknown_method:
            return report_error(in.name, "unknown method %u -- not supported", header.method);
        case header_outcome::reserved_flags:
            return report_error(in.name, "has flags 0x%02x -- not supported", header.flags);
        case header_outcome::header_crc:
            return report_error(in.name, "header crc error");
    }
    return STATUS_ERROR;
}

// Decodes the compressed data of one member and checks its trailer.
// The first `skip` bytes of the member were written already (by the
// parallel path).
int decode_member(codec_stream &stream, input_source &in, output_sink &out, uint8_t *buffer,
                  progress &line, transfer_totals &totals, uint64_t skip) {
    uint32_t crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    for (;;) {
        if (in.buffered() == 0) source_fill(in);
        stream.input_next = in.buffer + in.pos;
        stream.input_available = piece(in.buffered());
        stream.output_next = buffer;
        stream.output_available = static_cast<uint32_t>(DECOMPRESS_OUTPUT_SIZE);
        int result = inflate(&stream, FLUSH_NONE);
        in.pos = static_cast<size_t>(stream.input_next - in.buffer);
        size_t produced = DECOMPRESS_OUTPUT_SIZE - stream.output_available;
        if (produced > 0) {
            crc = crc32(crc, buffer, static_cast<uint32_t>(produced));
            size += produced;
            size_t written = static_cast<size_t>(std::min<uint64_t>(skip, produced));
            skip -= written;
            if (!sink_write(out, buffer + written, produced - written)) return write_failure(out);
        }
        progress_update(line, in.total_read - in.buffered());
        if (result == RESULT_STREAM_END) break;
        if (result == RESULT_OK) continue;
        // No progress at all: the engine needs input that is not there.
        if (result == RESULT_BUFFER_ERROR && in.ended && in.buffered() == 0)
            return end_of_input(in);
        if (result != RESULT_BUFFER_ERROR) return engine_failure(in.name, result, stream);
    }
    if (!source_ensure(in, GZIP_TRAILER_SIZE)) return end_of_input(in);
    const uint8_t *trailer = in.buffer + in.pos;
    uint32_t stored_crc = 0, stored_size = 0;
    for (int i = 0; i < 4; ++i) {
        stored_crc |= static_cast<uint32_t>(trailer[i]) << (8 * i);
        stored_size |= static_cast<uint32_t>(trailer[4 + i]) << (8 * i);
    }
    in.pos += GZIP_TRAILER_SIZE;
    if (stored_crc != crc) return report_error(in.name, "crc error");
    // ISIZE holds the length modulo 2^32 (RFC 1952).
    if (stored_size != static_cast<uint32_t>(size)) return report_error(in.name, "length error");
    totals.plain_bytes += size;
    totals.last_crc = crc;
    return STATUS_OK;
}

}  // namespace

int compress_stream(input_source &in, output_sink &out, int level, const char *stored_name,
                    uint32_t mtime, progress &line, transfer_totals &totals) {
    codec_stream stream{};
    int result = deflateInit2(&stream, level, METHOD_DEFLATE, RAW_WINDOW_BITS, MEMORY_LEVEL,
                              STRATEGY_DEFAULT);
    if (result != RESULT_OK) return report_error(in.name, "out of memory");
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(COMPRESS_OUTPUT_SIZE));
    if (buffer == nullptr) {
        deflateEnd(&stream);
        return report_error(in.name, "out of memory");
    }
    int status = STATUS_OK;
    size_t fill = build_member_header(buffer, COMPRESS_OUTPUT_SIZE, stored_name, mtime, level);
    uint32_t crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    for (int flush = FLUSH_NONE; flush != FLUSH_FINISH && status == STATUS_OK;) {
        long got = read_some(in.fd, in.buffer, in.capacity);
        if (got < 0) {
            status = report_error(in.name, "%s", std::strerror(errno));
            break;
        }
        in.total_read += static_cast<uint64_t>(got);
        if (got == 0) flush = FLUSH_FINISH;
        crc = crc32(crc, in.buffer, static_cast<uint32_t>(got));
        size += static_cast<uint64_t>(got);
        stream.input_next = in.buffer;
        stream.input_available = static_cast<uint32_t>(got);
        for (;;) {
            stream.output_next = buffer + fill;
            stream.output_available = static_cast<uint32_t>(COMPRESS_OUTPUT_SIZE - fill);
            result = deflate(&stream, flush);
            fill = COMPRESS_OUTPUT_SIZE - stream.output_available;
            if (result == RESULT_STREAM_END) break;
            if (result != RESULT_OK && result != RESULT_BUFFER_ERROR) {
                status = report_error(in.name, "compression failed (%d)", result);
                break;
            }
            if (fill == COMPRESS_OUTPUT_SIZE) {
                if (!sink_write(out, buffer, fill)) {
                    status = write_failure(out);
                    break;
                }
                fill = 0;
                continue;
            }
            // Output space is left, so the engine stopped for want of input.
            if (flush != FLUSH_FINISH) break;
            if (result == RESULT_BUFFER_ERROR) {
                status = report_error(in.name, "compression failed (%d)", result);
                break;
            }
        }
        progress_update(line, in.total_read);
    }
    deflateEnd(&stream);
    if (status == STATUS_OK) {
        if (fill + GZIP_TRAILER_SIZE > COMPRESS_OUTPUT_SIZE) {
            if (!sink_write(out, buffer, fill)) status = write_failure(out);
            fill = 0;
        }
        if (status == STATUS_OK) {
            build_member_trailer(buffer + fill, crc, static_cast<uint32_t>(size));
            fill += GZIP_TRAILER_SIZE;
            if (!sink_write(out, buffer, fill)) status = write_failure(out);
        }
    }
    std::free(buffer);
    totals.bytes_in = size;
    totals.plain_bytes = size;
    totals.bytes_out = out.written;
    totals.last_crc = crc;
    totals.members = 1;
    return status;
}

int decompress_stream(input_source &in, output_sink &out, bool pass_through, unsigned threads,
                      progress &line, transfer_totals &totals) {
    resume_point resume = decompress_parallel(in, out, threads, line, totals);
    if (resume.finished) return resume.status;
    member_header header;
    header_outcome outcome = read_member_header(in, header);
    if (pass_through && resume.first_member &&
        (outcome == header_outcome::not_gzip || outcome == header_outcome::no_input))
        return copy_through(in, out, line, totals);
    if (outcome != header_outcome::member && resume.first_member)
        return header_problem(in, outcome, header, true);
    if (outcome != header_outcome::member) {
        // What follows the members the parallel path decoded.
        int status = header_problem(in, outcome, header, false);
        totals.bytes_in = in.total_read;
        totals.bytes_out = out.written;
        return status;
    }
    if (resume.first_member) totals.first_mtime = header.mtime;

    codec_stream stream{};
    if (inflateInit2(&stream, RAW_WINDOW_BITS) != RESULT_OK)
        return report_error(in.name, "out of memory");
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(DECOMPRESS_OUTPUT_SIZE));
    int status = buffer ? STATUS_OK : report_error(in.name, "out of memory");
    while (status == STATUS_OK) {
        status = decode_member(stream, in, out, buffer, line, totals, resume.skip);
        resume.skip = 0;
        if (status != STATUS_OK) break;
        ++totals.members;
        outcome = read_member_header(in, header);
        if (outcome != header_outcome::member) {
            status = header_problem(in, outcome, header, false);
            break;
        }
        inflateReset(&stream);
    }
    inflateEnd(&stream);
    std::free(buffer);
    totals.bytes_in = in.total_read;
    totals.bytes_out = out.written;
    return status;
}

}  // namespace qelt_tool
