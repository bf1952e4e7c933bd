// checksum.h: the two checksums' portable routines, the CRC-32 table, their
// fast paths and the run-time choice among them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qelt::engine {

// The shape shared by adler32 and crc32: running value, bytes or null, length.
using check_function = uint32_t (*)(uint32_t running, const uint8_t *bytes, uint32_t length);

// The constant byte-wise CRC-32 table (RFC 1952, least significant bit first).
const uint32_t *get_crc_table();

// Portable reference routines; the exported functions may run faster paths
// that give identical results.
uint32_t adler32_portable(uint32_t running, const uint8_t *bytes, uint32_t length);
uint32_t crc32_portable(uint32_t running, const uint8_t *bytes, uint32_t length);

// One way of computing a checksum: its name, the routine, and the cpu_feature
// groups (cpu_features.h) it needs.  Every path gives the portable result for
// every input, null pointers and unreduced running values included.
struct check_path {
    const char *name;
    check_function run;
    uint32_t needs;
};

// The paths this build carries, portable first and fastest last.  The
// exported functions run the last one whose needs the CPU meets, chosen on
// their first call.
std::span<const check_path> adler32_paths();
std::span<const check_path> crc32_paths();

// Whether this CPU can run a path.
bool path_usable(const check_path &path);

// The path the exported functions run on this CPU.
const check_path &chosen_path(std::span<const check_path> paths);

// An exported checksum's entry: it starts at a resolver that looks up the
// path once and then holds that path.  Any thread may make the first call;
// all of them find the same path, so racing stores agree and the pointer
// needs no ordering beyond its own atomicity.
template <std::span<const check_path> (*paths)()>
class check_dispatch {
  public:
    static uint32_t run(uint32_t running, const uint8_t *bytes, uint32_t length) {
        return chosen.load(std::memory_order_relaxed)(running, bytes, length);
    }

  private:
    static uint32_t first_call(uint32_t running, const uint8_t *bytes, uint32_t length) {
        const check_function path = chosen_path(paths()).run;
        chosen.store(path, std::memory_order_relaxed);
        return path(running, bytes, length);
    }
    static inline std::atomic<check_function> chosen{first_call};
};

#if defined(__x86_64__) || defined(__i386__)
// Carry-less multiply folding (crc32_x86.cpp): 128-bit, 256-bit and 512-bit.
uint32_t crc32_pclmul(uint32_t running, const uint8_t *bytes, uint32_t length);
uint32_t crc32_vpclmul256(uint32_t running, const uint8_t *bytes, uint32_t length);
uint32_t crc32_vpclmul512(uint32_t running, const uint8_t *bytes, uint32_t length);
// Vector sums (adler32_x86.cpp): 256-bit and 512-bit.
uint32_t adler32_avx2(uint32_t running, const uint8_t *bytes, uint32_t length);
uint32_t adler32_avx512(uint32_t running, const uint8_t *bytes, uint32_t length);
#endif

}  // namespace qelt::engine
