// parallel_decode.h: the tool's parallel path for -d, -t and -l: the
// members of a regular file decoded on several threads, after which the
// single-threaded path goes on wherever the parallel reader stopped.
#pragma once

#include <cstdint>

#include "codec.h"

namespace qelt_tool {

// Where the single-threaded path takes over.
struct resume_point {
    bool finished = false;  // nothing is left to do; `status` is the outcome
    int status = STATUS_OK;
    bool first_member = true;  // the next header is the input's first
    uint64_t skip = 0;         // bytes of the next member written already
    // Read from a pipe, the parallel path stopped inside a member: the input
    // goes on with bits that bring a raw inflate stream to a block boundary
    // there, whose first `uncounted` bytes (of the `skip` not written) are
    // history, no part of the member.  The member's header took
    // `header_size` bytes; its bytes before the boundary have the CRC `crc`
    // and the length `length`.
    bool inside_member = false;
    uint64_t uncounted = 0;
    uint32_t header_size = 0;
    uint32_t crc = 0;
    uint64_t length = 0;
};

// Decodes what it can of `in` on `threads` threads (0: the online
// processors) when that can pay: three threads or more, and a regular file
// of three pieces of work or more (some 3 MiB), read from its start, or a
// stream (a pipe) that holds as much.  `in` is then left at the next member
// header, or the rest of the data after the last member, or (from a stream)
// inside a member as the resume point says.
resume_point decompress_parallel(input_source &in, output_sink &out, unsigned threads,
                                 progress &line, transfer_totals &totals);

}  // namespace qelt_tool
