#pragma once

#include "onboarding/SttAutoSelectResult.h"

#include <QString>
#include <optional>

namespace varnel {

// The whisper model that suits a machine class: Large-v3 Turbo for mid-range
// and high-end machines (with the GPU's name in the reason when known), Small
// for low-end ones. Pure; never fails.
class WhisperRecommendation {
public:
    static SttAutoSelectResult forMachine(const std::optional<QString>& gpuName, DeviceProfile profile);
};

// The same rule as a function.
inline SttAutoSelectResult whisperRecommendationFor(const std::optional<QString>& gpuName, DeviceProfile profile) {
    return WhisperRecommendation::forMachine(gpuName, profile);
}

}  // namespace varnel
