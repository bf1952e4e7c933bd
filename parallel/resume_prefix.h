// resume_prefix.h: the bits that bring a raw inflate stream, started afresh,
// to a place inside a DEFLATE stream that another decoder reached: the
// history before the place as a stored block, then empty blocks that leave
// the bit stream at the place's bit within its byte.  The single-threaded
// decoder goes on from there without going back in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelt::parallel {

enum class resume_kind {
    block,          // a block header, `bit` bits into the byte `byte`
    stored_length,  // the LEN field of a stored block that is not the last
    member_end,     // just after the last block of a stream: the input then ends it
};

// Appends to `out` the prefix for a place of `kind` with `count` bytes of
// history (at most 32768; an inflate stream decodes them first, and they
// are no part of the output).  For `block`, the input goes on with the byte
// after `byte` when `bit` is not 0 (the prefix holds the rest of `byte`),
// with `byte` itself when it is; for `stored_length` with the LEN field; for
// `member_end` with what follows the stream.
void append_resume_prefix(std::vector<std::byte> &out, const uint8_t *history, uint32_t count,
                          unsigned bit, resume_kind kind, uint8_t byte);

}  // namespace qelt::parallel
