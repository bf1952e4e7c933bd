// parallel_encode.cpp: one input compressed into one gzip member by the
// parallel gzip writer, the tool reading and the writer's threads writing.
#include "parallel_encode.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <system_error>
#include <vector>

#include "gzip_member.h"
#include "qelt/parallel_writer.hpp"

namespace qelt_tool {

namespace {

// A write that failed on the writer's thread; the sink keeps its errno.
struct output_failed {};

}  // namespace

int compress_parallel(input_source &in, output_sink &out, const compress_settings &settings,
                      const char *stored_name, uint32_t mtime, progress &line,
                      transfer_totals &totals) {
    std::vector<uint8_t> header(COMPRESS_OUTPUT_SIZE);
    size_t header_size =
        build_member_header(header.data(), header.size(), stored_name, mtime, settings.level);
    if (header_size == 0) return report_error(in.name, "%s", std::strerror(ENAMETOOLONG));
    totals.framing = header_size + GZIP_TRAILER_SIZE;
    int status = STATUS_OK;
    try {
        // Blocks are read straight into the writer, compressed on its threads
        // and written by its writing thread, all overlapping.
        qelt::ParallelWriter writer(
            [&out](std::span<const std::byte> bytes) {
                if (!sink_write(out, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()))
                    throw output_failed{};
            },
            {.level = qelt::Level{settings.level},
             .block_size = settings.block_size,
             .threads = settings.threads},
            std::as_bytes(std::span(header.data(), header_size)));
        for (;;) {
            std::span<std::byte> space = writer.input_space();
            long got = read_some(in.fd, reinterpret_cast<uint8_t *>(space.data()), space.size());
            if (got < 0) {
                status = report_error(in.name, "%s", std::strerror(errno));
                break;
            }
            if (got == 0) break;
            in.total_read += static_cast<uint64_t>(got);
            writer.commit(static_cast<size_t>(got));
            progress_update(line, in.total_read);
        }
        if (status == STATUS_OK) {
            writer.finish();
            totals.last_crc = writer.crc();
        }
    } catch (const output_failed &) {
        status = report_error(out.name, "%s", std::strerror(out.error));
    } catch (const qelt::Error &e) {
        status = e.code() == RESULT_MEMORY_ERROR
                     ? report_error(in.name, "out of memory")
                     : report_error(in.name, "compression failed (%d)", e.code());
    } catch (const std::bad_alloc &) {
        status = report_error(in.name, "out of memory");
    } catch (const std::system_error &e) {
        status = report_error(in.name, "%s", std::strerror(e.code().value()));
    }
    totals.bytes_in = in.total_read;
    totals.plain_bytes = in.total_read;
    totals.bytes_out = out.written;
    totals.members = 1;
    return status;
}

}  // namespace qelt_tool
