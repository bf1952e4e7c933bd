// codec.h: one input turned into one output: a gzip member written from
// plain data, or every member of a gzip input decoded (or copied through).
#pragma once

#include <cstdint>

#include "report.h"
#include "stream_io.h"

namespace qelt_tool {

// Buffer sizes: large enough that system calls and engine calls cost
// nothing next to the coding itself, small enough that the whole process
// stays within the memory of the classic tools.
constexpr size_t COMPRESS_INPUT_SIZE = 32 * 1024;
constexpr size_t COMPRESS_OUTPUT_SIZE = 32 * 1024;
constexpr size_t DECOMPRESS_INPUT_SIZE = 32 * 1024;
constexpr size_t DECOMPRESS_OUTPUT_SIZE = 64 * 1024;

struct transfer_totals {
    uint64_t bytes_in = 0;     // bytes read from the input
    uint64_t bytes_out = 0;    // bytes produced (also when they go nowhere)
    uint64_t plain_bytes = 0;  // uncompressed bytes: input when compressing
    uint32_t last_crc = 0;     // CRC-32 of the last member's data
    uint32_t first_mtime = 0;  // MTIME of the first member header
    unsigned members = 0;
};

// Writes one member holding all of `in` (read from its descriptor into its
// buffer) to `out`.  `stored_name` goes into FNAME unless null.  Returns a
// status and reports any failure itself.
int compress_stream(input_source &in, output_sink &out, int level, const char *stored_name,
                    uint32_t mtime, progress &line, transfer_totals &totals);

// Decodes all members of `in` into `out`, on `threads` threads where that
// pays (0: the online processors).  With `pass_through`, input that is not
// gzip data is copied unchanged.
int decompress_stream(input_source &in, output_sink &out, bool pass_through, unsigned threads,
                      progress &line, transfer_totals &totals);

}  // namespace qelt_tool
