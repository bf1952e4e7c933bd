// gzip_member.h: the header and trailer of a gzip member (RFC 1952), as the
// tool writes them and as it reads those of any other tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "stream_io.h"

namespace qelt_tool {

constexpr uint8_t GZIP_ID1 = 0x1f;
constexpr uint8_t GZIP_ID2 = 0x8b;
constexpr uint8_t GZIP_CM_DEFLATE = 8;
constexpr uint8_t GZIP_FLAG_TEXT = 1;
constexpr uint8_t GZIP_FLAG_HCRC = 2;
constexpr uint8_t GZIP_FLAG_EXTRA = 4;
constexpr uint8_t GZIP_FLAG_NAME = 8;
constexpr uint8_t GZIP_FLAG_COMMENT = 16;
constexpr uint8_t GZIP_FLAG_RESERVED = 0xe0;
constexpr uint8_t GZIP_OS_UNIX = 3;
constexpr size_t GZIP_TRAILER_SIZE = 8;

// The header the tool writes: the base name of the input (when `name` is not
// null), its modification time (0: none) and the extra flags of the level.
// Returns the header's size, or 0 when it does not fit in `capacity`.
size_t build_member_header(uint8_t *out, size_t capacity, const char *name, uint32_t mtime,
                           int level);

// CRC32 then ISIZE, least significant byte first.
void build_member_trailer(uint8_t *out, uint32_t crc, uint32_t size);

enum class header_outcome {
    member,          // a header was read; the compressed data follows
    no_input,        // the input ended before its first byte
    not_gzip,        // the first two bytes are not 1f 8b; nothing was taken
    truncated,       // the input ended inside the header
    unknown_method,  // CM is not 8
    reserved_flags,  // FLG bits 5 to 7 set
    header_crc,      // FHCRC present and not the CRC of the header
};

struct member_header {
    uint8_t method = 0;
    uint8_t flags = 0;
    uint32_t mtime = 0;
    std::string name;   // FNAME as stored (its first NAME_LIMIT bytes)
    uint64_t size = 0;  // bytes of the whole header
};

constexpr size_t NAME_LIMIT = 4096;

// Reads one member header from the current position.  FEXTRA and FCOMMENT
// of any length are skipped, FNAME is kept; FHCRC is checked.
header_outcome read_member_header(input_source &in, member_header &header);

}  // namespace qelt_tool
