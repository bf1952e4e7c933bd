// member_header.h: the header of a gzip member (RFC 1952) as the parallel
// reader takes it, and the trailer that follows a member's data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelt::parallel {

enum class header_status {
    member,     // a header; the compressed data follows
    not_gzip,   // no 1f 8b 08 at the offset
    reserved,   // reserved flag bits set
    truncated,  // the data ends inside the header, or right after it
};

// The gzip member header at `offset`: ID1 ID2 CM FLG MTIME XFL OS, then
// FEXTRA, FNAME, FCOMMENT and FHCRC skipped (the header CRC unchecked).
// `valid` marks the headers the parallel reader takes itself: the rare
// ones with a header CRC it leaves to the single-threaded reader, which
// checks it.
struct member_header_info {
    header_status status = header_status::not_gzip;
    bool valid = false;
    size_t data_offset = 0;  // the first byte of the compressed data
    uint32_t mtime = 0;
};
member_header_info parse_member_header(const uint8_t *data, size_t size, size_t offset);

inline constexpr size_t TRAILER_SIZE = 8;  // CRC32, then ISIZE, least significant byte first

}  // namespace qelt::parallel
