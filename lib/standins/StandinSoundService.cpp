/*
 * Answers each cue request with one log line and a finished future, so a caller that waits for the
 * cue goes on at once. The three cues share log, which drops the line when no logger was given.
 */
#include "standins/StandinSoundService.h"

#include "core/Async.h"
#include "core/FileLogger.h"

namespace varnel {

StandinSoundService::StandinSoundService(std::shared_ptr<FileLogger> debugLog) : debugLog_(std::move(debugLog)) {}

void StandinSoundService::log(const QString& line) const {
    if (debugLog_) debugLog_->log(QStringLiteral("sound"), line);
}

QFuture<void> StandinSoundService::playRecordingCue(RecordingCueEvent event) {
    log(QStringLiteral("recording cue requested: ") + enumName(event));
    return readyFuture();
}

QFuture<void> StandinSoundService::playRecordingUnavailable() {
    log(QStringLiteral("notification cue requested: recordingUnavailable"));
    return readyFuture();
}

QFuture<void> StandinSoundService::playSuccess() {
    log(QStringLiteral("playSuccess requested"));
    return readyFuture();
}

}  // namespace varnel
