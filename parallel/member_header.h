// member_header.h: the header of a gzip member (RFC 1952) as the parallel
// reader takes it, and the trailer that follows a member's data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelt::parallel {

// The gzip member header at `offset`, as the single-threaded reader takes
// it: ID1 ID2 CM FLG MTIME XFL OS, then FEXTRA, FNAME and FCOMMENT skipped.
// Headers with reserved flags, a header CRC, or that the data ends inside,
// are left to the single-threaded reader.
struct member_header_info {
    bool valid = false;
    size_t data_offset = 0;  // the first byte of the compressed data
    uint32_t mtime = 0;
};
member_header_info parse_member_header(const uint8_t *data, size_t size, size_t offset);

inline constexpr size_t TRAILER_SIZE = 8;  // CRC32, then ISIZE, least significant byte first

}  // namespace qelt::parallel
