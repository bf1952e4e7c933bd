// crc32.cpp: the CRC-32 of RFC 1952, its constant table, portable reference
// code, and the exported entry point with its choice of path.
#include <array>

#include "checksum.h"
#include "cpu_features.h"
#include "qelt.h"

namespace qelt::engine {

namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Bit 0 is the highest power, so it decides whether the polynomial is added after the
        // shift. For n = 128 seven plain shifts leave 1, and the eighth step gives 0xedb88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_crc_table();
static_assert(crc_table[1] == 0x77073096u && crc_table[255] == 0x2d02ef8du);

// The entry picked by the low byte stands for eight single-bit steps; the other 24 bits of c only
// shift down.
inline uint32_t crc_byte(uint32_t c, uint8_t byte) {
    return crc_table[(c ^ byte) & 0xff] ^ (c >> 8);
}

}  // namespace

const uint32_t *get_crc_table() { return crc_table.data(); }

uint32_t crc32_portable(uint32_t running, const uint8_t *bytes, uint32_t length) {
    // Null gives the starting value 0, whatever running and length are.
    if (bytes == nullptr) return 0;
    // Inverted here and again on return, so that calls chain: the CRC of one piece, passed as
    // running, carries on into the next.
    uint32_t c = ~running;
    while (length >= 8) {
        for (int i = 0; i < 8; ++i) c = crc_byte(c, bytes[i]);
        bytes += 8;
        length -= 8;
    }
    while (length-- > 0) c = crc_byte(c, *bytes++);
    return ~c;
}

namespace {

constexpr check_path crc32_path_list[] = {
    {"crc32_portable", crc32_portable, 0},
#if defined(__x86_64__) || defined(__i386__)
    {"crc32_pclmul", crc32_pclmul, CPU_PCLMUL},
    {"crc32_vpclmul256", crc32_vpclmul256, CPU_VPCLMUL256},
    {"crc32_vpclmul512", crc32_vpclmul512, CPU_VPCLMUL512},
#endif
};

}  // namespace

std::span<const check_path> crc32_paths() { return crc32_path_list; }

}  // namespace qelt::engine

extern "C" QELT_EXPORT uint32_t crc32(uint32_t running, const uint8_t *bytes, uint32_t length) {
    // The path list is a template argument, so the choice made for crc32 is stored apart from that
    // of adler32.
    return qelt::engine::check_dispatch<qelt::engine::crc32_paths>::run(running, bytes, length);
}
