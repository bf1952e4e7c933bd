// codec.cpp: one input to one output over file descriptors: plain data
// compressed into a gzip member, or gzip members decoded by the library's
// raw inflate engine.
#include "codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gzip_member.h"
#include "parallel_decode.h"
#include "parallel_encode.h"
#include "parallel/resumed_output.h"
#include "qelt.h"
#include "sync_points.h"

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

// Copies the rest of the input, from the current position, unchanged.
int copy_through(input_source &in, output_sink &out, progress &line) {
    do {
        if (!sink_write(out, in.buffer + in.pos, in.buffered())) return write_failure(out);
        in.pos = in.end;
        progress_update(line, in.total_read);
    } while (source_fill(in));
    if (in.error) return report_error(in.name, "%s", std::strerror(in.error));
    return STATUS_OK;
}

// What a header that is not the start of a member means; STATUS_OK for the
// silent ends.
int header_problem(input_source &in, header_outcome outcome, const member_header &header,
                   bool first_member, bool pass_through, output_sink &out, progress &line) {
    switch (outcome) {
        case header_outcome::member:
            return STATUS_OK;
        case header_outcome::no_input:
            return first_member ? end_of_input(in) : STATUS_OK;
        case header_outcome::not_gzip:
            if (first_member) return report_error(in.name, "not in gzip format");
            // Forced, the rest goes out as it is (zcat -f of mixed data).
            if (pass_through) return copy_through(in, out, line);
            // Padding with zero bytes (tape blocks, fixed-size records) is
            // common and harmless (said with -v only); anything else is
            // worth a warning.
            if (all_zero(in))
                return verbose_mode()
                           ? report_warning(in.name,
                                            "decompression OK, trailing zero bytes ignored")
                           : STATUS_OK;
            if (in.error) return report_error(in.name, "%s", std::strerror(in.error));
            return report_warning(in.name, "decompression OK, trailing garbage ignored");
        case header_outcome::truncated:
            // A lone last byte 1f is no member either: forced, it is copied.
            if (pass_through && in.ended && in.buffered() == 1) return copy_through(in, out, line);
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
// The first `from.skip` bytes decoded are not written: bytes of the member
// written already by the parallel path, after (`from.inside_member`) the
// history that brings the stream to where that path can go on inside the
// member, with the CRC and length of the member's bytes before.
int decode_member(codec_stream &stream, input_source &in, output_sink &out, uint8_t *buffer,
                  progress &line, transfer_totals &totals, const resume_point &from) {
    qelt::parallel::resumed_output count;
    count.skip = from.skip;
    count.uncounted = from.uncounted;
    if (from.inside_member) {
        count.crc = from.crc;
        count.length = from.length;
    }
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
            size_t written = count.take(buffer, produced);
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
    if (stored_crc != count.crc) return report_error(in.name, "crc error");
    // ISIZE holds the length modulo 2^32 (RFC 1952).
    if (stored_size != static_cast<uint32_t>(count.length))
        return report_error(in.name, "length error");
    totals.plain_bytes += count.length;
    totals.last_crc = count.crc;
    return STATUS_OK;
}

// The compressor and its output buffer, written away whenever it is full.
struct packer {
    output_sink &out;
    const char *name;
    codec_stream stream{};
    uint8_t *buffer = nullptr;
    size_t fill = 0;
};

// Gives `length` bytes to the compressor with `flush` and runs it until it
// has taken them all and done the flush (ended the data, for FLUSH_FINISH).
int pack(packer &p, const uint8_t *data, size_t length, int flush) {
    p.stream.input_next = data;
    p.stream.input_available = static_cast<uint32_t>(length);
    for (;;) {
        p.stream.output_next = p.buffer + p.fill;
        p.stream.output_available = static_cast<uint32_t>(COMPRESS_OUTPUT_SIZE - p.fill);
        int result = deflate(&p.stream, flush);
        p.fill = COMPRESS_OUTPUT_SIZE - p.stream.output_available;
        if (result != RESULT_OK && result != RESULT_BUFFER_ERROR && result != RESULT_STREAM_END)
            return report_error(p.name, "compression failed (%d)", result);
        if (p.fill == COMPRESS_OUTPUT_SIZE) {
            if (!sink_write(p.out, p.buffer, p.fill)) return write_failure(p.out);
            p.fill = 0;
            if (result != RESULT_STREAM_END) continue;
        }
        if (result == RESULT_STREAM_END) return STATUS_OK;
        // Output space is left: the compressor has run out of input, and
        // any flush but the last is complete.
        if (flush != FLUSH_FINISH) return STATUS_OK;
        if (result == RESULT_BUFFER_ERROR)
            return report_error(p.name, "compression failed (%d)", result);
    }
}

// A sync flush into an empty output buffer, which the rest of a block
// (at most the symbols of one block) always leaves room in: a flush that
// ran out of room and was resumed would end differently, and the output
// after a point would then depend on where the buffers of earlier output
// ended.
int sync_flush(packer &p) {
    if (p.fill > 0 && !sink_write(p.out, p.buffer, p.fill)) return write_failure(p.out);
    p.fill = 0;
    return pack(p, nullptr, 0, FLUSH_SYNC);
}

}  // namespace

int compress_stream(input_source &in, output_sink &out, const compress_settings &settings,
                    const char *stored_name, uint32_t mtime, progress &line,
                    transfer_totals &totals) {
    // Content-defined sync points need one stream over the whole input; any
    // other compression goes through the parallel writer, whose output does
    // not depend on the number of threads.
    if (!settings.rsyncable)
        return compress_parallel(in, out, settings, stored_name, mtime, line, totals);
    packer p{out, in.name};
    int result = deflateInit2(&p.stream, settings.level, METHOD_DEFLATE, RAW_WINDOW_BITS,
                              MEMORY_LEVEL, STRATEGY_DEFAULT);
    if (result != RESULT_OK) return report_error(in.name, "out of memory");
    p.buffer = static_cast<uint8_t *>(std::malloc(COMPRESS_OUTPUT_SIZE));
    sync_finder *points = settings.rsyncable ? new (std::nothrow) sync_finder : nullptr;
    if (p.buffer == nullptr || (settings.rsyncable && points == nullptr)) {
        deflateEnd(&p.stream);
        std::free(p.buffer);
        delete points;
        return report_error(in.name, "out of memory");
    }
    int status = STATUS_OK;
    p.fill =
        build_member_header(p.buffer, COMPRESS_OUTPUT_SIZE, stored_name, mtime, settings.level);
    totals.framing = p.fill + GZIP_TRAILER_SIZE;
    uint32_t crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    for (bool ended = false; !ended && status == STATUS_OK;) {
        long got = read_some(in.fd, in.buffer, in.capacity);
        if (got < 0) {
            status = report_error(in.name, "%s", std::strerror(errno));
            break;
        }
        in.total_read += static_cast<uint64_t>(got);
        ended = got == 0;
        crc = crc32(crc, in.buffer, static_cast<uint32_t>(got));
        size += static_cast<uint64_t>(got);
        // A piece that ends at a sync point ends its block there and pads
        // the output to a byte (a sync flush), so that the output from the
        // point on depends only on the data from the point on and the 32
        // KiB of history before it.  A full flush would forget that history
        // too, at a cost of a third or more of the output on text.
        size_t done = 0, length = static_cast<size_t>(got);
        do {
            size_t piece_length = length - done;
            if (points) piece_length = points->next_point(in.buffer + done, piece_length);
            bool at_point = points && piece_length > 0 && points->since_point == 0;
            status = pack(p, in.buffer + done, piece_length, ended ? FLUSH_FINISH : FLUSH_NONE);
            if (status == STATUS_OK && at_point) status = sync_flush(p);
            done += piece_length;
        } while (status == STATUS_OK && done < length);
        progress_update(line, in.total_read);
    }
    deflateEnd(&p.stream);
    if (status == STATUS_OK) {
        if (p.fill + GZIP_TRAILER_SIZE > COMPRESS_OUTPUT_SIZE) {
            if (!sink_write(out, p.buffer, p.fill)) status = write_failure(out);
            p.fill = 0;
        }
        if (status == STATUS_OK) {
            build_member_trailer(p.buffer + p.fill, crc, static_cast<uint32_t>(size));
            p.fill += GZIP_TRAILER_SIZE;
            if (!sink_write(out, p.buffer, p.fill)) status = write_failure(out);
        }
    }
    std::free(p.buffer);
    delete points;
    totals.bytes_in = size;
    totals.plain_bytes = size;
    totals.bytes_out = out.written;
    totals.last_crc = crc;
    totals.members = 1;
    return status;
}

int decompress_stream(input_source &in, output_sink &out, bool pass_through, unsigned threads,
                      progress &line, transfer_totals &totals, const first_header *first) {
    // The parallel path starts only at the start of an input, so not after a
    // first header read already (for -N).
    resume_point resume;
    if (first == nullptr) {
        resume = decompress_parallel(in, out, threads, line, totals);
        if (resume.finished) return resume.status;
    }
    member_header header;
    header_outcome outcome;
    if (first) {
        header = first->header;
        outcome = first->outcome;
    } else if (resume.inside_member) {
        // The parallel path read the header and stopped inside the member.
        outcome = header_outcome::member;
        header.size = resume.header_size;
    } else {
        outcome = read_member_header(in, header);
    }
    int status = STATUS_OK;
    if (pass_through && resume.first_member &&
        (outcome == header_outcome::not_gzip || outcome == header_outcome::no_input)) {
        status = copy_through(in, out, line);
        totals.bytes_in = in.total_read;
        totals.bytes_out = totals.plain_bytes = out.written;
        return status;
    }
    if (outcome != header_outcome::member) {
        if (resume.first_member)
            return header_problem(in, outcome, header, true, pass_through, out, line);
        // What follows the members that the parallel path decoded.
        status = header_problem(in, outcome, header, false, pass_through, out, line);
        totals.bytes_in = in.total_read;
        totals.bytes_out = out.written;
        return status;
    }
    if (resume.first_member && !resume.inside_member) totals.first_mtime = header.mtime;

    codec_stream stream{};
    if (inflateInit2(&stream, RAW_WINDOW_BITS) != RESULT_OK)
        return report_error(in.name, "out of memory");
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(DECOMPRESS_OUTPUT_SIZE));
    if (buffer == nullptr) status = report_error(in.name, "out of memory");
    while (status == STATUS_OK) {
        totals.framing += header.size + GZIP_TRAILER_SIZE;
        status = decode_member(stream, in, out, buffer, line, totals, resume);
        resume = resume_point{};
        if (status != STATUS_OK) break;
        ++totals.members;
        outcome = read_member_header(in, header);
        if (outcome != header_outcome::member) {
            status = header_problem(in, outcome, header, false, pass_through, out, line);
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
