#pragma once

#include <functional>

namespace varnel {

// The instruction-set extensions that native stacks built for x86-64-v3 need.
// The prebuilt whisper.cpp stack uses AVX2, FMA and F16C unconditionally, and
// BMI2 in its K-quant paths: on an older processor it dies on an illegal
// instruction, so the loader asks first.
struct CpuFeatures {
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool bmi2 = false;

    bool isX86_64V3() const { return avx2 && fma && f16c && bmi2; }

    // What this processor (and the operating system's saved state) offers.
    static CpuFeatures host();
};

// Where a loader gets the processor's features; tests inject their own.
using CpuProbe = std::function<CpuFeatures()>;

}  // namespace varnel
