// gzip_framing.cpp: gzip header and trailer bytes.
#include "gzip_framing.h"

namespace qelt::parallel {

std::vector<std::byte> default_header(int level) {
    const uint8_t extra_flags = level == 9 ? 2 : level == 1 ? 4 : 0;
    const uint8_t bytes[GZIP_HEADER_SIZE] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, extra_flags, 3};
    std::vector<std::byte> header(GZIP_HEADER_SIZE);
    for (size_t i = 0; i < GZIP_HEADER_SIZE; ++i) header[i] = std::byte{bytes[i]};
    return header;
}

void build_trailer(std::byte *out, uint32_t crc, uint64_t length) {
    // Only the low 32 bits are kept: a length of 4 GiB plus 5 is stored as 5.
    const uint32_t size = static_cast<uint32_t>(length);
    // Shifting gives the same byte order on every machine: a CRC of 0x11223344 goes out as 44 33
    // 22 11. `out` must have room for 8 bytes.
    for (int i = 0; i < 4; ++i) {
        out[i] = std::byte(static_cast<uint8_t>(crc >> (8 * i)));
        out[4 + i] = std::byte(static_cast<uint8_t>(size >> (8 * i)));
    }
}

}  // namespace qelt::parallel
