// stream_io.h: buffered reading of the tool's input through a file
// descriptor, and complete writes of its output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelt_tool {

// The bytes of one input, read in large pieces into `buffer`; `pos` to `end`
// are read but not yet used.  A failed read is kept in `error` (an errno).
struct input_source {
    int fd = -1;
    const char *name = nullptr;
    uint8_t *buffer = nullptr;
    size_t capacity = 0;
    size_t pos = 0;
    size_t end = 0;
    bool ended = false;
    int error = 0;
    uint64_t total_read = 0;

    size_t buffered() const { return end - pos; }
};

// Where the output goes: a descriptor, or nowhere (fd -1: testing, listing).
struct output_sink {
    int fd = -1;
    const char *name = nullptr;
    int error = 0;
    uint64_t written = 0;
};

// Allocates the buffer; false when memory is short.
bool source_open(input_source &in, int fd, const char *name, size_t capacity);
void source_close(input_source &in);

// Moves what is left to the front and reads more; false at the end of the
// input or on a read error (then `error` is set).
bool source_fill(input_source &in);

// Makes at least `count` bytes available unless the input ends first.
bool source_ensure(input_source &in, size_t count);

// One byte, or -1 at the end of the input (or after a read error).
inline int source_byte(input_source &in) {
    if (in.pos == in.end && !source_fill(in)) return -1;
    return in.buffer[in.pos++];
}

// Writes all `length` bytes, retrying short writes; false on failure, with
// the errno kept in `out.error`.  A sink without descriptor only counts.
bool sink_write(output_sink &out, const uint8_t *bytes, size_t length);

// Reads up to `length` bytes, retrying on interruption; -1 on failure.
long read_some(int fd, uint8_t *bytes, size_t length);

}  // namespace qelt_tool
