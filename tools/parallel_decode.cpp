// parallel_decode.cpp: the tool's parallel path for -d, -t and -l, over the
// input mapped into memory.
#include "parallel_decode.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "qelt.hpp"

namespace qelt_tool {

namespace {

// A worker of the parallel reader decodes at some 40 % of the speed of the
// single-threaded path (it writes 16-bit symbols and resolves them in a
// second pass): with fewer threads, or fewer pieces of work of about 1 MiB
// for them, than this it is slower.
constexpr unsigned MIN_THREADS = 3;

// A test setting: QELT_TEST_PARALLEL_CHUNK=BYTES cuts the input into pieces
// of that size, so that the tests take the parallel path with small files.
size_t test_chunk_size() {
    const char *text = std::getenv("QELT_TEST_PARALLEL_CHUNK");
    if (text == nullptr) return 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    return end != text && *end == 0 && value >= 64 && value <= (1ull << 30)
               ? static_cast<size_t>(value)
               : 0;
}

// What the last input decoded in parallel leaves to give back: the reader's
// output buffers, which the next input decoded in parallel takes up again,
// and the mapping of a regular file.  The process gives both back as it
// ends at a fraction of what giving them back itself costs (some 10 ms at
// -p 15 here); the next input gives them back first when it takes another
// path, so that they are held only across parallel reads.
qelt::ParallelReadStorage *kept_storage = nullptr;
void *kept_map = nullptr;
size_t kept_map_size = 0;

// Takes the storage kept, or a new one (none when memory is short).
std::unique_ptr<qelt::ParallelReadStorage> take_storage() {
    std::unique_ptr<qelt::ParallelReadStorage> storage(kept_storage);
    kept_storage = nullptr;
    if (!storage) storage.reset(new (std::nothrow) qelt::ParallelReadStorage());
    return storage;
}

// Puts `bytes` in front of what `in` holds still to be read.
bool put_back(input_source &in, const std::byte *bytes, size_t length) {
    size_t kept = in.buffered();
    size_t capacity = std::max(in.capacity, length + kept);
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(capacity));
    if (buffer == nullptr) return false;
    if (length != 0) std::memcpy(buffer, bytes, length);
    if (kept != 0) std::memcpy(buffer + length, in.buffer + in.pos, kept);
    std::free(in.buffer);
    in.buffer = buffer;
    in.capacity = capacity;
    in.pos = 0;
    in.end = length + kept;
    return true;
}

void take_totals(const qelt::ParallelReadResult &r, transfer_totals &totals) {
    totals.members = r.members;
    totals.plain_bytes = r.member_bytes;
    totals.framing = r.framing_bytes;
    totals.last_crc = r.last_crc;
    if (r.members > 0 || r.resume_inside_member) totals.first_mtime = r.first_mtime;
}

// Whether the parallel reader left nothing to do (it read everything, or
// the output failed); `resume` then says how it ended.
bool ended_in_parallel(const qelt::ParallelReadResult &r, input_source &in, output_sink &out,
                       progress &line, transfer_totals &totals, resume_point &resume) {
    if (!r.finished && !r.sink_failed) return false;
    resume.finished = true;
    in.ended = true;
    totals.bytes_in = in.total_read;
    totals.bytes_out = out.written;
    progress_update(line, in.total_read);
    if (r.sink_failed) resume.status = report_error(out.name, "%s", std::strerror(out.error));
    return true;
}

// A stream (a pipe, standard input): read as it arrives, once at least
// MIN_THREADS pieces of work are there; the single-threaded path goes on
// wherever the parallel reader stopped, without going back.
resume_point decompress_stream_parallel(input_source &in, output_sink &out,
                                        qelt::ParallelReadOptions options, progress &line,
                                        transfer_totals &totals,
                                        std::unique_ptr<qelt::ParallelReadStorage> storage) {
    resume_point resume;
    size_t chunk = options.chunk_size ? options.chunk_size : size_t{1} << 20;
    // A larger pipe buffer lets the writer run ahead of the reads.
    struct stat st;
    if (fstat(in.fd, &st) == 0 && S_ISFIFO(st.st_mode)) fcntl(in.fd, F_SETPIPE_SZ, 1 << 20);
    // What a small input holds is read first and decoded on this thread.
    std::vector<std::byte> first(MIN_THREADS * chunk);
    size_t held = in.buffered();
    if (held > first.size()) return resume;
    std::memcpy(first.data(), in.buffer + in.pos, held);
    in.pos = in.end;
    bool ended = false;
    while (held < first.size()) {
        long got =
            read_some(in.fd, reinterpret_cast<uint8_t *>(first.data()) + held, first.size() - held);
        if (got <= 0) {
            if (got < 0) in.error = errno;
            ended = true;
            break;
        }
        held += static_cast<size_t>(got);
        in.total_read += static_cast<uint64_t>(got);
    }
    if (ended) {
        // Too short to pay: the bytes go back for the single-threaded path,
        // which meets the read error, if any, when it reads on.
        if (!put_back(in, first.data(), held)) {
            resume.finished = true;
            resume.status = report_error(in.name, "out of memory");
        }
        return resume;
    }
    qelt::ParallelReadResult r;
    options.storage = storage.get();
    try {
        r = qelt::parallel_read_stream(
            [&](std::byte *buffer, size_t capacity) -> long {
                // A bounded wait, so that a read that stops at damage does
                // not wait on a writer that sends nothing more.
                pollfd ready{in.fd, POLLIN, 0};
                int r = poll(&ready, 1, 100);
                if (r == 0 || (r < 0 && errno == EINTR)) return qelt::PARALLEL_SOURCE_NOTHING_YET;
                return read_some(in.fd, reinterpret_cast<uint8_t *>(buffer), capacity);
            },
            [&](const std::byte *data, size_t length) {
                return sink_write(out, reinterpret_cast<const uint8_t *>(data), length);
            },
            options, std::span<const std::byte>(first.data(), held));
    } catch (const std::bad_alloc &) {
        r = {};
        r.resume_input.assign(first.begin(), first.begin() + static_cast<ptrdiff_t>(held));
    } catch (const std::system_error &) {
        r = {};
        r.resume_input.assign(first.begin(), first.begin() + static_cast<ptrdiff_t>(held));
    }
    kept_storage = storage.release();
    in.total_read += r.stream_read;
    take_totals(r, totals);
    if (ended_in_parallel(r, in, out, line, totals, resume)) return resume;
    if (!put_back(in, r.resume_input.data(), r.resume_input.size())) {
        resume.finished = true;
        resume.status = report_error(in.name, "out of memory");
        return resume;
    }
    in.ended = r.stream_ended;
    progress_update(line, in.total_read - in.buffered());
    resume.first_member = r.members == 0;
    resume.skip = r.resume_skip;
    resume.inside_member = r.resume_inside_member;
    resume.uncounted = r.resume_history;
    resume.header_size = r.resume_header_size;
    resume.crc = r.resume_crc;
    resume.length = r.resume_length;
    return resume;
}

}  // namespace

resume_point decompress_parallel(input_source &in, output_sink &out, unsigned threads,
                                 progress &line, transfer_totals &totals) {
    resume_point resume;
    if (kept_map != nullptr) munmap(kept_map, kept_map_size);
    kept_map = nullptr;
    // Given back here unless this input is read in parallel too.
    std::unique_ptr<qelt::ParallelReadStorage> storage = take_storage();
    qelt::ParallelReadOptions options;
    options.threads = threads ? threads : qelt::parallel_default_threads();
    struct stat st;
    if (options.threads < MIN_THREADS || fstat(in.fd, &st) != 0) return resume;
    if (!S_ISREG(st.st_mode)) {
        if (in.pos != 0 || in.total_read != in.end) return resume;
        options.chunk_size = test_chunk_size();
        return decompress_stream_parallel(in, out, options, line, totals, std::move(storage));
    }
    if (in.pos != in.end || in.total_read != 0) return resume;
    off_t base = lseek(in.fd, 0, SEEK_CUR);
    // So many threads can work at once only on as many pieces of work.
    if (base < 0) return resume;
    size_t size = static_cast<size_t>(st.st_size - base);
    options.chunk_size = test_chunk_size();
    size_t chunk = options.chunk_size ? options.chunk_size
                                      : qelt::parallel_default_chunk_size(size, options.threads);
    if (size / chunk < MIN_THREADS) return resume;
    size_t mapped = static_cast<size_t>(st.st_size);
    void *map = mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, in.fd, 0);
    if (map == MAP_FAILED) return resume;
    madvise(map, mapped, MADV_WILLNEED);
    std::span<const std::byte> input(static_cast<const std::byte *>(map) + base,
                                     mapped - static_cast<size_t>(base));

    // The reader throws only before it delivers anything (no memory or no
    // threads to start with): the single-threaded path does it all then.
    qelt::ParallelReadResult r;
    options.storage = storage.get();
    try {
        r = qelt::parallel_read_members(
            input,
            [&](const std::byte *data, size_t length) {
                return sink_write(out, reinterpret_cast<const uint8_t *>(data), length);
            },
            options);
    } catch (const std::bad_alloc &) {
        r = {};
    } catch (const std::system_error &) {
        r = {};
    }
    kept_storage = storage.release();
    kept_map = map;
    kept_map_size = mapped;

    take_totals(r, totals);
    if (r.finished || r.sink_failed) in.total_read = input.size();
    if (ended_in_parallel(r, in, out, line, totals, resume)) return resume;
    // The single-threaded path reads on from the member where the parallel
    // reader stopped; the bytes of it that are written already it skips.
    if (lseek(in.fd, base + static_cast<off_t>(r.resume_offset), SEEK_SET) < 0) {
        resume.finished = true;
        resume.status = report_error(in.name, "%s", std::strerror(errno));
        return resume;
    }
    in.total_read = r.resume_offset;
    progress_update(line, in.total_read);
    resume.first_member = r.members == 0;
    resume.skip = r.resume_skip;
    return resume;
}

}  // namespace qelt_tool
