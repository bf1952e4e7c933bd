// gzip_framing.h: the parts of a gzip member (RFC 1952) around its
// compressed data, as the parallel writer writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "member_header.h"  // TRAILER_SIZE

namespace qelt::parallel {

constexpr size_t GZIP_HEADER_SIZE = 10;

// ID1 ID2 CM FLG, MTIME 0, XFL of the level (2: slowest, 4: fastest), OS 3.
std::vector<std::byte> default_header(int level);

// CRC32 then ISIZE (the length modulo 2^32), least significant byte first.
void build_trailer(std::byte *out, uint32_t crc, uint64_t length);

}  // namespace qelt::parallel
