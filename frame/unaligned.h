// unaligned.h: loads of 16, 32 and 64 bits from any address, in the byte
// order of DEFLATE's bit stream (the first byte in the low bits), as the
// match finder's comparisons and both decoders' bit buffers read them.
#pragma once

#include <cstdint>
#include <cstring>

namespace qelt::engine {

template <typename T>
inline T load_little_endian(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)) >> (64 - 8 * sizeof v));
#endif
    return v;
}

inline uint16_t load16(const uint8_t *p) { return load_little_endian<uint16_t>(p); }
inline uint32_t load32(const uint8_t *p) { return load_little_endian<uint32_t>(p); }
inline uint64_t load64(const uint8_t *p) { return load_little_endian<uint64_t>(p); }

}  // namespace qelt::engine
