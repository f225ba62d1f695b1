#pragma once

#include "core/enums/Enums.h"
#include "stt/EngineSwitchResult.h"

#include <QFuture>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FfiLoader;
class SettingsService;
class TranscriptionOrchestrator;
class SttEngineFactory;

// Changes the active engine at run time: builds the type's configuration
// with its tuned overrides (from "configs" in the current directory), the
// domain-prompt flag and the previews the pill style shows, creates the engine through the factory, hands it to
// the dictation orchestrator and stores the type that came up.
class SttEngineSwitcher {
public:
    SttEngineSwitcher(std::shared_ptr<SttEngineFactory> factory,
                      std::shared_ptr<TranscriptionOrchestrator> orchestrator, std::shared_ptr<FfiLoader> loader,
                      std::shared_ptr<SettingsService> settings);

    QFuture<EngineSwitchResult> switchEngine(SttEngineType type, bool domainPromptEnabled = true,
                                             const std::optional<QString>& whisperModelId = std::nullopt);

private:
    std::shared_ptr<SttEngineFactory> factory_;
    std::shared_ptr<TranscriptionOrchestrator> orchestrator_;
    std::shared_ptr<FfiLoader> loader_;
    std::shared_ptr<SettingsService> settings_;
    std::unique_ptr<QObject> context_;
};

}  // namespace varnel
