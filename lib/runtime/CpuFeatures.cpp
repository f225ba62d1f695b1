#include "runtime/CpuFeatures.h"

namespace varnel {

CpuFeatures CpuFeatures::host() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // GCC's checks include the operating system's support for the AVX state.
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = __builtin_cpu_supports("fma");
    f.f16c = __builtin_cpu_supports("f16c");
    f.bmi2 = __builtin_cpu_supports("bmi2");
#endif
    return f;
}

}  // namespace varnel
