// stream_io.cpp: buffered input and complete writes over file descriptors.
#include "stream_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qelt_tool {

// An earlier buffer is forgotten, not freed, so call source_close before reusing a source.
bool source_open(input_source &in, int fd, const char *name, size_t capacity) {
    in = input_source{};
    in.fd = fd;
    in.name = name;
    in.buffer = static_cast<uint8_t *>(std::malloc(capacity));
    in.capacity = capacity;
    return in.buffer != nullptr;
}

void source_close(input_source &in) {
    std::free(in.buffer);
    in.buffer = nullptr;
}

long read_some(int fd, uint8_t *bytes, size_t length) {
    for (;;) {
        ssize_t got = read(fd, bytes, length);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool source_fill(input_source &in) {
    if (in.ended) return false;
    size_t kept = in.end - in.pos;
    // The ranges may overlap, hence memmove: with pos 6 and end 10, four bytes move to offset 0
    // and reading resumes at 4.
    if (kept > 0 && in.pos > 0) std::memmove(in.buffer, in.buffer + in.pos, kept);
    in.pos = 0;
    in.end = kept;
    // Without this return, a read of 0 bytes would pass for the end of the input.
    if (kept == in.capacity) return true;
    long got = read_some(in.fd, in.buffer + kept, in.capacity - kept);
    if (got <= 0) {
        if (got < 0) in.error = errno;
        // Set after an error too, so later calls return false without reading again.
        in.ended = true;
        return false;
    }
    in.end += static_cast<size_t>(got);
    in.total_read += static_cast<uint64_t>(got);
    return true;
}

// `count` must not exceed the capacity, as a full buffer gains no bytes from source_fill.
bool source_ensure(input_source &in, size_t count) {
    while (in.end - in.pos < count)
        if (!source_fill(in)) return false;
    return true;
}

bool sink_write(output_sink &out, const uint8_t *bytes, size_t length) {
    if (out.fd < 0) {
        out.written += length;
        return true;
    }
    while (length > 0) {
        ssize_t put = write(out.fd, bytes, length);
        if (put < 0) {
            if (errno == EINTR) continue;
            out.error = errno;
            return false;
        }
        // No errno comes with a zero count, and retrying might never end, so it counts as a full
        // device.
        if (put == 0) {
            out.error = ENOSPC;
            return false;
        }
        bytes += put;
        length -= static_cast<size_t>(put);
        out.written += static_cast<uint64_t>(put);
    }
    return true;
}

}  // namespace qelt_tool
