// parallel_encode.cpp: one input compressed into one gzip member by the
// parallel gzip writer: a regular file read by the writer's threads at any
// position, any other input read in turn by the tool; the writer's threads
// write.
#define _FILE_OFFSET_BITS 64  // files over 2 GiB read at any position on 32-bit builds too
#include "parallel_encode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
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

// A read that failed on one of the writer's threads.
struct input_failed {
    int error;
};

// The offset of the input in a regular file that nothing has been read from
// yet, which the writer's threads may then read at any position themselves;
// -1 for any other input. With one thread, reading on a thread of its own
// while that one compresses is faster.
off_t positional_start(const input_source &in, const compress_settings &settings) {
    const unsigned threads = settings.threads ? settings.threads : qelt::default_parallel_threads();
    struct stat st;
    if (threads < 2 || in.pos != in.end || in.total_read != 0 || fstat(in.fd, &st) != 0 ||
        !S_ISREG(st.st_mode))
        return -1;
    return lseek(in.fd, 0, SEEK_CUR);
}

// All of `room` from `at` on, unless the file ends first.
size_t read_at(int fd, off_t at, std::span<std::byte> room) {
    size_t got = 0;
    while (got < room.size()) {
        ssize_t n = pread(fd, room.data() + got, room.size() - got, at + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw input_failed{errno};
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// The writer's threads read the file themselves, at once.
int read_positionally(qelt::ParallelWriter &writer, input_source &in, off_t start,
                      std::atomic<uint64_t> &read_through) {
    writer.finish_from([&](uint64_t offset, std::span<std::byte> room) {
        size_t got = read_at(in.fd, start + static_cast<off_t>(offset), room);
        uint64_t through = offset + got, seen = read_through.load();
        while (through > seen && !read_through.compare_exchange_weak(seen, through)) {
        }
        return got;
    });
    in.total_read = writer.input_total();
    // Where reading it through would have left a descriptor it shares.
    lseek(in.fd, start + static_cast<off_t>(in.total_read), SEEK_SET);
    return STATUS_OK;
}

// The input read in turn, straight into the writer's blocks.
int read_in_turn(qelt::ParallelWriter &writer, input_source &in, progress &line) {
    for (;;) {
        std::span<std::byte> space = writer.input_space();
        long got = read_some(in.fd, reinterpret_cast<uint8_t *>(space.data()), space.size());
        if (got < 0) return report_error(in.name, "%s", std::strerror(errno));
        if (got == 0) break;
        in.total_read += static_cast<uint64_t>(got);
        writer.commit(static_cast<size_t>(got));
        progress_update(line, in.total_read);
    }
    writer.finish();
    return STATUS_OK;
}

// The writer of the last input compressed, kept with its memory until the
// next input begins: the process gives that memory back when it ends at a
// fraction of the cost of giving it back itself, a few milliseconds here.
qelt::ParallelWriter *kept_writer = nullptr;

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
    const off_t start = positional_start(in, settings);
    // How far the writer's threads have read, for the progress line, which
    // the writing thread draws then.
    std::atomic<uint64_t> read_through{0};
    delete kept_writer;
    kept_writer = nullptr;
    try {
        // Reading, compressing on the writer's threads and writing on its
        // writing thread all overlap.
        auto writer = std::make_unique<qelt::ParallelWriter>(
            [&](std::span<const std::byte> bytes) {
                if (!sink_write(out, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()))
                    throw output_failed{};
                if (start >= 0) progress_update(line, read_through.load(std::memory_order_relaxed));
            },
            qelt::ParallelCompressOptions{.level = qelt::Level{settings.level},
                                          .block_size = settings.block_size,
                                          .threads = settings.threads},
            std::as_bytes(std::span(header.data(), header_size)));
        status = start >= 0 ? read_positionally(*writer, in, start, read_through)
                            : read_in_turn(*writer, in, line);
        if (status == STATUS_OK) {
            totals.last_crc = writer->crc();
            // Finished: its threads are gone, and its sink is never called again.
            kept_writer = writer.release();
        }
    } catch (const input_failed &failure) {
        status = report_error(in.name, "%s", std::strerror(failure.error));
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
