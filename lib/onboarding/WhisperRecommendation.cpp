/*
 * Maps a device class to a whisper model file and a reason text for the user, looking at neither
 * the disk nor the network.
 */
#include "onboarding/WhisperRecommendation.h"

#include "runtime/WhisperModelRegistry.h"

namespace varnel {

using namespace Qt::StringLiterals;

SttAutoSelectResult WhisperRecommendation::forMachine(const std::optional<QString>& gpuName, DeviceProfile profile) {
    SttAutoSelectResult r;
    r.engine = SttEngineType::whisper;
    r.profile = profile;
    if (profile == DeviceProfile::lowEnd) {
        r.modelFile = WhisperModelRegistry::fileNameOf(WhisperModelType::small);
        r.reason = u"Whisper Small — лёгкая мультиязычная модель, идёт даже на CPU"_s;
        return r;
    }
    // Reached by each profile except lowEnd; highEnd changes the reason, not the file.
    r.modelFile = WhisperModelRegistry::fileNameOf(WhisperModelType::largeV3Turbo);
    r.reason = profile == DeviceProfile::highEnd ? u"Whisper Large-v3 Turbo — лучшее качество для мощного железа"_s
                                                 : u"Whisper Large-v3 Turbo — баланс качества и скорости"_s;
    // Low-end results have already returned, so their reason never names the GPU.
    if (gpuName) r.reason += u" ("_s + *gpuName + u')';
    return r;
}

}  // namespace varnel
