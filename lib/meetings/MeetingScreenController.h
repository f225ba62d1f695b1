#pragma once

#include "core/enums/MeetingEnums.h"
#include "core/startup/CoTask.h"
#include "storage/TranscriptionRecord.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class EncryptionService;
class EngineClock;
class EngineTimer;
class MeetingCaptureController;
class MeetingPipelineBusy;
class MeetingTranscriptionRunner;

// Drives one meeting from the record button to the saved record: starts and
// stops the capture, counts whole seconds of recording, shows each live
// hint for kHintMs, drops recordings shorter than kMinSeconds, reads and
// unseals the finished WAV and transcribes it while the meeting pipeline is
// marked busy. Its state outlives the screen. Every change emits changed().
// Main loop only; lines "[MeetingScreen] …".
class MeetingScreenController : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 1000;
    static constexpr int kHintMs = 6000;
    static constexpr int kMinSeconds = 2;

    struct Parts {
        std::shared_ptr<MeetingCaptureController> capture;
        std::shared_ptr<MeetingTranscriptionRunner> runner;
        std::shared_ptr<EncryptionService> encryption;  // none: the file is read as it is
        std::shared_ptr<MeetingPipelineBusy> busy;
        // The "transcription_mode" setting's value name, for the start's line.
        std::function<QString()> transcriptionMode;
        std::shared_ptr<EngineClock> clock;  // none: the system clock
        std::function<void(const QString&)> log;
    };

    explicit MeetingScreenController(Parts parts, QObject* parent = nullptr);
    ~MeetingScreenController() override;

    // True once recording (at once while recording); false with error
    // startFailed when the capture did not start.
    QFuture<bool> start();
    // Stops the recording and saves it as a meeting record (done), drops it
    // when short (idle), or ends in error: notStarted when the capture had
    // stopped already, decodeFailed when the recorder could not seal the
    // file or reading or transcribing it failed. Nothing outside recording.
    QFuture<void> finalize();
    // Drops the recording; error and result stay as they are.
    QFuture<void> cancel();
    // Done becomes idle without its result (the screen opened again).
    void resetIfDone();

    MeetingScreenState state() const { return state_; }
    std::optional<MeetingError> error() const { return error_; }
    const std::optional<TranscriptionRecord>& result() const { return result_; }
    std::optional<MeetingPipelineStage> stage() const { return stage_; }
    double stageProgress() const { return stageProgress_; }
    int elapsedSeconds() const { return elapsedSeconds_; }
    const std::optional<QString>& hint() const { return hint_; }

Q_SIGNALS:
    void changed();

private:
    static CoResult<bool> runStart(QPointer<MeetingScreenController> self);
    static CoTask runFinalize(QPointer<MeetingScreenController> self);
    static CoTask runCancel(QPointer<MeetingScreenController> self);
    void setState(MeetingScreenState state);
    void startTimers();
    void stopTimers();
    void log(const QString& line) const;

    Parts parts_;
    MeetingScreenState state_ = MeetingScreenState::idle;
    std::optional<MeetingError> error_;
    std::optional<TranscriptionRecord> result_;
    std::optional<MeetingPipelineStage> stage_;
    double stageProgress_ = 0.0;
    int elapsedSeconds_ = 0;
    std::optional<QString> hint_;
    std::unique_ptr<EngineTimer> ticker_;
    std::unique_ptr<EngineTimer> hintTimer_;
    int hintListener_ = 0;
};

}  // namespace varnel
