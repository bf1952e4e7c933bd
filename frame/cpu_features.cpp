// cpu_features.cpp: finding the instruction-set extensions of the running CPU
// (cpuid) and the register state its operating system saves (xgetbv).
#include "cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qelt::engine {

namespace {

// Set beside the found groups so that a stored zero still means "not yet".
constexpr uint32_t mask_known = 1u << 31;

std::atomic<uint32_t> known_mask{0};

#if defined(__x86_64__) || defined(__i386__)

// The extended control register 0, which says which register files the
// operating system saves on a context switch.  Only valid when cpuid reports
// OSXSAVE; encoded as bytes so that no compiler flag is needed for it.
uint64_t read_xcr0() {
    uint32_t eax = 0, edx = 0;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t(edx) << 32) | eax;
}

uint32_t detect() {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
    const bool sse41 = (ecx >> 19) & 1;
    const bool pclmul = (ecx >> 1) & 1;
    const bool osxsave = (ecx >> 27) & 1;
    const bool avx = (ecx >> 28) & 1;

    uint32_t mask = 0;
    if (sse41 && pclmul) mask |= CPU_PCLMUL;

    uint32_t max_leaf = 0;
    __get_cpuid(0, &max_leaf, &ebx, &ecx, &edx);
    if (max_leaf < 7) return mask;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    // BMI1 and BMI2 work on general registers, whose state every system saves.
    if (((ebx >> 3) & 1) && ((ebx >> 8) & 1)) mask |= CPU_BMI2;
    if (!osxsave || !avx) return mask;

    const uint64_t xcr0 = read_xcr0();
    const bool ymm_saved = (xcr0 & 0x6) == 0x6;    // xmm and upper ymm halves
    const bool zmm_saved = (xcr0 & 0xe6) == 0xe6;  // plus opmask and all zmm
    if (!ymm_saved) return mask;
    const bool avx2 = (ebx >> 5) & 1;
    const bool avx512 = ((ebx >> 16) & 1) && ((ebx >> 30) & 1) && ((ebx >> 31) & 1);
    const bool vpclmul = (ecx >> 10) & 1;

    if (avx2) mask |= CPU_AVX2;
    if (avx2 && vpclmul && (mask & CPU_PCLMUL)) mask |= CPU_VPCLMUL256;
    // The 512-bit paths hand short inputs to the 256-bit ones, so they also
    // need what those need.
    if (avx512 && zmm_saved && avx2) {
        mask |= CPU_AVX512;
        if (mask & CPU_VPCLMUL256) mask |= CPU_VPCLMUL512;
    }
    return mask;
}

#else

uint32_t detect() { return 0; }

#endif

}  // namespace

uint32_t cpu_feature_mask() {
    uint32_t mask = known_mask.load(std::memory_order_relaxed);
    if (mask == 0) {
        mask = detect() | mask_known;
        known_mask.store(mask, std::memory_order_relaxed);
    }
    return mask & ~mask_known;
}

}  // namespace qelt::engine
