// The runtime profile of a GPU backend and its memory, at the class edges.
#include "runtime/RuntimeProfile.h"

#include <gtest/gtest.h>

using namespace varnel;

TEST(RuntimeProfileTest, DeviceClassAndPrecisionFollowTheBackendAndItsMemory) {
    struct Case {
        GpuBackend backend;
        int vramMb;
        DeviceProfile deviceClass;
        GigaamPrecision precision;
    };
    // The class edges are tested on both sides: 4095 MB is still low-end with int8 and 4096 MB is
    // mid-range with fp32, while 10239 MB stays mid-range and 10240 MB becomes high-end. Precision
    // changes at the first edge only.
    const Case cases[] = {
        {GpuBackend::cpu, 0, DeviceProfile::lowEnd, GigaamPrecision::int8},
        {GpuBackend::cpu, 65536, DeviceProfile::lowEnd, GigaamPrecision::int8},  // memory does not count without a GPU
        {GpuBackend::metal, 0, DeviceProfile::lowEnd, GigaamPrecision::int8},
        {GpuBackend::metal, 4095, DeviceProfile::lowEnd, GigaamPrecision::int8},
        {GpuBackend::metal, 4096, DeviceProfile::midRange, GigaamPrecision::fp32},
        {GpuBackend::metal, 10239, DeviceProfile::midRange, GigaamPrecision::fp32},
        {GpuBackend::metal, 10240, DeviceProfile::highEnd, GigaamPrecision::fp32},
    };
    for (const Case& c : cases) {
        const RuntimeProfile p = RuntimeProfile::derive(c.backend, c.vramMb);
        // Names the row in a failure message, as all rows share the same check lines.
        const std::string where = enumName(c.backend).toStdString() + " " + std::to_string(c.vramMb) + " MB";
        EXPECT_EQ(p.deviceClass, c.deviceClass) << where;
        EXPECT_EQ(p.precision, c.precision) << where;
        // This choice follows the backend and not the memory: metal with 0 MB is low-end but still
        // runs ggml on metal.
        EXPECT_EQ(p.ggml, c.backend == GpuBackend::metal ? GgmlBackend::metal : GgmlBackend::cpu) << where;
        EXPECT_EQ(p.onnx, OnnxProvider::cpu) << where;
    }
}
