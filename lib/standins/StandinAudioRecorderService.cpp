/*
 * Tracks only whether a recording is running and answers through readyFuture. start sets
 * recording_, stop and cancel clear it, and the collaborators in parts_ are just kept alive.
 */
#include "standins/StandinAudioRecorderService.h"

#include "core/AppLog.h"
#include "core/Async.h"

namespace varnel {

StandinAudioRecorderService::StandinAudioRecorderService(std::vector<std::shared_ptr<void>> parts)
    : parts_(std::move(parts)) {}

QFuture<void> StandinAudioRecorderService::start(BroadcastStream<TimestampedPcm>&) {
    if (recording_) {
        AppLog::debugPrint(QStringLiteral("[AudioRecorder] start: уже идёт запись — игнорирую"));
        // The repeated start returns the same kind of future as the first, so the caller is not
        // told that it was ignored.
        return readyFuture();
    }
    recording_ = true;
    return readyFuture();
}

QFuture<std::optional<QString>> StandinAudioRecorderService::stop() {
    recording_ = false;
    return readyFuture(std::optional<QString>());
}

QFuture<void> StandinAudioRecorderService::cancel() {
    // Checked before the flag is cleared, so cancelling while idle prints nothing.
    if (recording_) AppLog::debugPrint(QStringLiteral("[AudioRecorder] cancel: запись отменена"));
    recording_ = false;
    return readyFuture();
}

QFuture<qint64> StandinAudioRecorderService::flushedPcmLength() { return readyFuture<qint64>(0); }

QFuture<QByteArray> StandinAudioRecorderService::readPcmRange(qint64, qint64) { return readyFuture(QByteArray()); }

}  // namespace varnel
