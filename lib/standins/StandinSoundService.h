#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <memory>

namespace varnel {

class FileLogger;

// The sound cues until they are built: each cue writes its request line
// (tag "sound") and plays nothing.
class StandinSoundService {
public:
    explicit StandinSoundService(std::shared_ptr<FileLogger> debugLog = nullptr);

    QFuture<void> playRecordingCue(RecordingCueEvent event);
    QFuture<void> playRecordingUnavailable();
    QFuture<void> playSuccess();

private:
    void log(const QString& line) const;
    std::shared_ptr<FileLogger> debugLog_;
};

}  // namespace varnel
