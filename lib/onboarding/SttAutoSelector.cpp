/*
 * Recommends a speech engine and whisper model for the machine. select() reads the GPU's name and
 * then its memory, turns the memory into a device class, and asks whisperRecommendationFor for a
 * match. If the registry cannot supply that file, the bundled model replaces it.
 */
#include "onboarding/SttAutoSelector.h"

#include "core/AppLog.h"
#include "core/startup/CoTask.h"
#include "onboarding/WhisperRecommendation.h"
#include "platform/GpuInfoPort.h"
#include "runtime/ModelRegistry.h"

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

const QString kSttSelectorTag = u"stt"_s;
// The bundled default engine's model (as the catalogue's first bundled row).
const QString kBundledFile = u"ggml-base-q8_0.bin"_s;

// Each bound belongs to the class above it: 4095 MB is lowEnd, 4096 is midRange, 10239 is still
// midRange and 10240 is highEnd. A reading of 0 falls into lowEnd.
DeviceProfile sttProfileFor(int vramMb) {
    if (vramMb < 4096) return DeviceProfile::lowEnd;
    if (vramMb < 10240) return DeviceProfile::midRange;
    return DeviceProfile::highEnd;
}

// Whether the registry can give the whisper file: valid on disk, or with a
// download address.
bool obtainable(const ModelRegistry& models, const QString& fileName) {
    for (const ModelFileEntry& e : models.entries()) {
        if (e.type != ModelType::sttWhisper || e.fileName != fileName) continue;
        // An address is enough, so the disk is checked only for rows without one.
        if (!e.url.isEmpty()) return true;
        try {
            // result() blocks the calling thread until the file's state is known. A failed check
            // is logged and the loop goes on, so an unreadable file counts as not obtainable
            // unless another row matches.
            if (models.whisperFileState(e, models.modelsDir()).result() == ModelFileState::valid) return true;
        } catch (...) {
            AppLog::log(u"[SttAutoSelector] "_s + e.id + u": ошибка чтения ("_s + currentErrorText() + u')', kSttSelectorTag);
        }
    }
    return false;
}

}  // namespace

SttAutoSelector::SttAutoSelector(std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<ModelRegistry> models)
    : gpu_(std::move(gpu)), models_(std::move(models)) {}

SttAutoSelectResult SttAutoSelector::bundledDefault(DeviceProfile profile) {
    return {SttEngineType::realtimeWhisper, kBundledFile,
            u"Whisper Base Q8 — встроенная мультиязычная модель, работает на CPU без скачивания"_s, profile};
}

QFuture<SttAutoSelectResult> SttAutoSelector::select() {
    // The lambda captures nothing because its closure is gone once select() returns; as
    // parameters, both pointers are copied into the coroutine and outlive its suspensions, even if
    // the selector is destroyed meanwhile.
    return [](std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<ModelRegistry> models) -> CoResult<SttAutoSelectResult> {
        AppLog::log(u"[SttAutoSelector] Определение оптимального STT движка..."_s, kSttSelectorTag);
        QFuture<std::optional<QString>> naming = gpu->gpuName();
        const std::optional<QString> name = co_await naming;
        QFuture<int> measuring = gpu->vramMb();
        const int vram = co_await measuring;
        const DeviceProfile profile = sttProfileFor(vram);
        SttAutoSelectResult result = whisperRecommendationFor(name, profile);
        AppLog::log(u"[SttAutoSelector] gpu=\""_s + name.value_or(u"null"_s) + u"\" vram="_s + QString::number(vram) +
                        u"MB backend=cpu → профиль="_s + deviceProfileText(profile) + u" → "_s + enumName(result.engine) +
                        u" ("_s + result.modelFile + u')',
                    kSttSelectorTag);
        if (models && !obtainable(*models, result.modelFile)) {
            AppLog::log(u"[SttAutoSelector] "_s + result.modelFile + u" недоступна → встроенная "_s + kBundledFile, kSttSelectorTag);
            // Engine, file and reason are all replaced, while the measured profile is kept. The
            // bundled file is not itself tested with obtainable().
            result = bundledDefault(profile);
        }
        co_return result;
    }(gpu_, models_).future();
}

}  // namespace varnel
