// codec.h: one input turned into one output: a gzip member written from
// plain data, or every member of a gzip input decoded (or copied through).
#pragma once

#include <cstdint>

#include "gzip_member.h"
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
    uint64_t framing = 0;      // bytes of member headers and trailers
    uint32_t last_crc = 0;     // CRC-32 of the last member's data
    uint32_t first_mtime = 0;  // MTIME of the first member header
    unsigned members = 0;
};

// How to compress: the level; sync flushes at points chosen by the content
// (--rsyncable, on one thread); else the threads (0: the online processors)
// and block size of the parallel writer.
struct compress_settings {
    int level = 6;
    bool rsyncable = false;
    unsigned threads = 0;
    size_t block_size = 128 * 1024;
};

// Writes one member holding all of `in` (read from its descriptor into its
// buffer) to `out`.  `stored_name` goes into FNAME unless null.  Returns a
// status and reports any failure itself.
int compress_stream(input_source &in, output_sink &out, const compress_settings &settings,
                    const char *stored_name, uint32_t mtime, progress &line,
                    transfer_totals &totals);

// The first header of an input, when the caller has read it already.
struct first_header {
    header_outcome outcome = header_outcome::no_input;
    member_header header;
};

// Decodes all members of `in` into `out`, on `threads` threads where that
// pays (0: the online processors).  With `pass_through`, input that is not
// gzip data, at the start or after a member, is copied unchanged.
int decompress_stream(input_source &in, output_sink &out, bool pass_through, unsigned threads,
                      progress &line, transfer_totals &totals, const first_header *first = nullptr);

}  // namespace qelt_tool
