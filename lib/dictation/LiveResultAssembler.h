#pragma once

#include "core/enums/Enums.h"
#include "dictation/DictationTexts.h"
#include "dictation/OrchestratorLog.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace varnel {

class AudioQualityWindow;
class DiagnosticMode;
class DualStreamMerger;
class FileLogger;
class OverlayTranscriptPreviewController;
class StreamingQualityProbe;
class TokenStabilizer;
struct FinalResult;
struct PartialResult;

// What the assembler works with. The diagnostic mode (the stabilizer's
// bypass, the timing lines) and the context (the owner, which the preview's
// failure handler follows) outlive it.
struct LiveResultAssemblerParts {
    std::shared_ptr<StreamingQualityProbe> probe;
    std::shared_ptr<AudioQualityWindow> qualityWindow;
    std::shared_ptr<OverlayTranscriptPreviewController> preview;
    std::shared_ptr<TokenStabilizer> stabilizer;
    // The dual-stream merger's log.
    std::shared_ptr<FileLogger> debugLog;
    const DiagnosticMode* diagnostic = nullptr;
    QObject* context = nullptr;
    OrchestratorLog log{nullptr};
    // The texts changed.
    std::function<void()> notify;
};

// Turns the recognisers' live results into the dictation's texts and the
// overlay preview: finals (deduplicated by the token stabilizer unless the
// diagnostic mode bypasses it) add to the final text; partials become the
// running texts, split into confirmed and hypothesis by a realtime engine or
// by the dual-stream merger, else stabilized. Knows the engine type and owns
// the dual-stream merger of dual-stream mode.
class LiveResultAssembler {
public:
    LiveResultAssembler(DictationTexts& texts, LiveResultAssemblerParts parts);
    ~LiveResultAssembler();

    SttEngineType engineType() const { return engineType_; }
    // Dual-stream gets a fresh merger; every other type none.
    void setEngineType(SttEngineType type);
    bool isRealtimeEngine() const;
    DualStreamMerger* dualStreamMerger() const { return dualStreamMerger_.get(); }

    void onFinal(const FinalResult& result);
    void onPartial(const PartialResult& result);
    void onSecondaryPartial(const PartialResult& result);
    void onSecondaryFinal(const FinalResult& result);

    // The preview of the running texts, each defaulting to its field.
    void updateOverlayPreview(const QString& reason, std::optional<QString> confirmed = std::nullopt,
                              std::optional<QString> current = std::nullopt,
                              std::optional<QString> hypothesis = std::nullopt);

private:
    bool stabilizerInUse() const;
    void appendFinal(const QString& text);
    void notify() const {
        if (parts_.notify) parts_.notify();
    }

    DictationTexts& texts_;
    LiveResultAssemblerParts parts_;
    SttEngineType engineType_ = SttEngineType::gigaamRnnt;
    std::shared_ptr<DualStreamMerger> dualStreamMerger_;
};

}  // namespace varnel
