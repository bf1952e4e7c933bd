// cpu_features.h: the instruction-set extensions that the checksum fast paths
// need, as this CPU and its operating system offer them.
#pragma once

#include <cstdint>

namespace qelt::engine {

// One bit per group of extensions that a fast path needs together.  A group
// counts only when the operating system also saves the register state it
// uses, so that a path is never chosen that would fault.
enum cpu_feature : uint32_t {
    CPU_PCLMUL = 1u << 0,      // SSE4.1 and the 128-bit carry-less multiply
    CPU_AVX2 = 1u << 1,        // AVX2 with the operating system saving ymm state
    CPU_VPCLMUL256 = 1u << 2,  // AVX2 with carry-less multiply on ymm registers
    CPU_AVX512 = 1u << 3,      // AVX-512 F, BW and VL with zmm and mask state saved
    CPU_VPCLMUL512 = 1u << 4,  // AVX-512 with carry-less multiply on zmm registers
};

// The groups this CPU supports (a mask of cpu_feature).  Found once and kept;
// the finding is pure, so threads that race to it store the same mask.
uint32_t cpu_feature_mask();

}  // namespace qelt::engine
