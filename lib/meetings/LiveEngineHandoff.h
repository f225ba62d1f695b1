#pragma once

#include "core/enums/Enums.h"
#include "stt/EngineConfig.h"

#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// What a release gave up: the live engine's type and the configuration a
// worker builds its own copy with, and the restore builds the new one with.
struct ReleasedLiveEngine {
    SttEngineType engineType = SttEngineType::gigaamRnnt;
    EngineConfig engineConfig;
    // The whisper model the live engine was made with, when it says so.
    std::optional<QString> whisperModelId;
};

// Frees the dictation's live engine for a file job and puts a new one in
// place afterwards. release fails before anything is touched when no
// configuration can be built; restore's failure reaches the caller.
class LiveEngineHandoff {
public:
    virtual ~LiveEngineHandoff() = default;
    virtual QFuture<ReleasedLiveEngine> release() = 0;
    virtual QFuture<void> restore(const ReleasedLiveEngine& released) = 0;
};

}  // namespace varnel
