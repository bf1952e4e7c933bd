// cpu_features.h: the instruction-set extensions that the fast paths (the
// checksums', the fast code decoder's) need, as this CPU and its operating
// system offer them.
#pragma once

#include <cstddef>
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
    CPU_BMI2 = 1u << 5,        // BMI1 and BMI2: shifts, bit extraction, and-not (general registers)
};

// The groups this CPU supports (a mask of cpu_feature).  Found once and kept;
// the finding is pure, so threads that race to it store the same mask.
uint32_t cpu_feature_mask();

// The one way every fast path is chosen: from a list of `Path`s (each with a
// `needs` mask of cpu_feature groups), portable first and fastest last, the
// last one this CPU can run.
template <typename Path>
const Path &best_usable_path(const Path *paths, size_t count) {
    const uint32_t offered = cpu_feature_mask();
    // The portable path comes first and needs nothing, so the search ends there.
    for (size_t i = count; i-- > 1;)
        if ((paths[i].needs & ~offered) == 0) return paths[i];
    return paths[0];
}

}  // namespace qelt::engine
