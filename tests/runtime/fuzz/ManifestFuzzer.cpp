// libFuzzer entry point: random bytes into the manifest parser and, when it
// accepts them, through the canonical writer. Refusals are expected; crashes,
// hangs and sanitizer reports are faults.
#include "runtime/ManifestFormatException.h"
#include "runtime/RuntimeManifest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const varnel::RuntimeManifest m = varnel::RuntimeManifest::parse(bytes);
        (void)m.signedBytes();
        for (const auto& c : m.components) (void)c.toString();
    } catch (const varnel::VarnelError&) {
    }
    return 0;
}
