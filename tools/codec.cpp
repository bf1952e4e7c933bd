// codec.cpp: one input to one output over file descriptors: plain data
// compressed into a gzip member, or gzip members decoded by the library's
// raw inflate engine.
#include "codec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gzip_member.h"
#include "qelt.h"
#include "parallel_encode.h"

namespace qelt_tool {

namespace {

// The window bits of a raw stream: negative for no RFC 1950 wrapper.
constexpr int RAW_WINDOW_BITS = -15;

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
int decode_member(codec_stream &stream, input_source &in, output_sink &out, uint8_t *buffer,
                  progress &line, transfer_totals &totals) {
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
            if (!sink_write(out, buffer, produced)) return write_failure(out);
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

int compress_stream(input_source &in, output_sink &out, const compress_settings &settings,
                    const char *stored_name, uint32_t mtime, progress &line,
                    transfer_totals &totals) {
    return compress_parallel(in, out, settings, stored_name, mtime, line, totals);
}

int decompress_stream(input_source &in, output_sink &out, bool pass_through, progress &line,
                      transfer_totals &totals) {
    member_header header;
    header_outcome outcome = read_member_header(in, header);
    if (pass_through &&
        (outcome == header_outcome::not_gzip || outcome == header_outcome::no_input))
        return copy_through(in, out, line, totals);
    if (outcome != header_outcome::member) return header_problem(in, outcome, header, true);
    totals.first_mtime = header.mtime;

    codec_stream stream{};
    if (inflateInit2(&stream, RAW_WINDOW_BITS) != RESULT_OK)
        return report_error(in.name, "out of memory");
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(DECOMPRESS_OUTPUT_SIZE));
    int status = buffer ? STATUS_OK : report_error(in.name, "out of memory");
    while (status == STATUS_OK) {
        status = decode_member(stream, in, out, buffer, line, totals);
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
