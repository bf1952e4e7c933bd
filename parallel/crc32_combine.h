// crc32_combine.h: the CRC-32 of two pieces of data one after the other,
// from the CRC-32 of each piece and the length of the second.
#pragma once

#include <cstdint>

namespace qelt::parallel {

// crc32 over A followed by B, given `first` = crc32 over A, `second` = crc32
// over B and `second_length` = the length of B in bytes (any size, also
// beyond 4 GiB; 0 gives `first`).  Pieces may be checked on different
// threads and joined in order afterwards.
uint32_t combine_crc32(uint32_t first, uint32_t second, uint64_t second_length);

}  // namespace qelt::parallel
