#pragma once

#include "onboarding/SttAutoSelectResult.h"

#include <QFuture>
#include <memory>

namespace varnel {

class GpuInfoPort;
class ModelRegistry;

// Recommends a speech engine and whisper model for this machine from the
// GPU's name and memory. A recommended file that is neither on disk nor
// downloadable gives way to the bundled multilingual model, so onboarding
// never offers a model it cannot get. Lines go to AppLog with the tag "stt".
class SttAutoSelector {
public:
    SttAutoSelector(std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<ModelRegistry> models);

    // Fails when the GPU port fails.
    QFuture<SttAutoSelectResult> select();

    // The bundled default: realtime whisper over "ggml-base-q8_0.bin".
    static SttAutoSelectResult bundledDefault(DeviceProfile profile);

private:
    std::shared_ptr<GpuInfoPort> gpu_;
    std::shared_ptr<ModelRegistry> models_;
};

}  // namespace varnel
