// checksum.h: the two checksums' portable routines, the CRC-32 table and the
// run-time choice of their fast paths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelt::engine {

// The shape shared by adler32 and crc32: running value, bytes or null, length.
using check_function = uint32_t (*)(uint32_t running, const uint8_t *bytes, uint32_t length);

// The constant byte-wise CRC-32 table (RFC 1952, least significant bit first).
const uint32_t *get_crc_table();

// Portable reference routines; the exported functions may run faster paths
// that give identical results.
uint32_t adler32_portable(uint32_t running, const uint8_t *bytes, uint32_t length);
uint32_t crc32_portable(uint32_t running, const uint8_t *bytes, uint32_t length);

}  // namespace qelt::engine
