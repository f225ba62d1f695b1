#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace varnel {

class AudioEngineV3;
class AudioSession;
class EngineClock;
class EngineTimer;
class SttEngineBindings;

// The microphone calibration: 30 s of the user's speech from the running
// audio engine become the speech engine's mel normalisation (64 means and
// deviations of its log-mel features), applied through the engine bindings
// and kept in "mel_stats.json" of the calibration folder, which start-up
// applies again. Main loop only; every line goes to the debug print with
// the prefix "[CalibrationService] ".
class CalibrationService : public std::enable_shared_from_this<CalibrationService> {
public:
    // state, seconds recorded, message (Russian, as the service words it).
    using UpdateFn = std::function<void(CalibrationState, int, const std::optional<QString>&)>;

    static constexpr int kCaptureSeconds = 30;

    CalibrationService(std::shared_ptr<AudioEngineV3> engine, std::shared_ptr<AudioSession> session,
                       std::shared_ptr<SttEngineBindings> bindings, std::shared_ptr<EngineClock> clock = {});
    ~CalibrationService();

    CalibrationState state() const { return state_; }
    int elapsedSeconds() const { return elapsed_; }
    int captureSeconds() const { return kCaptureSeconds; }
    std::shared_ptr<SttEngineBindings> bindings() const { return bindings_; }
    void setOnUpdate(UpdateFn onUpdate) { onUpdate_ = std::move(onUpdate); }
    const UpdateFn& onUpdate() const { return onUpdate_; }

    // Starts a calibration: capture (unless it runs already), chunks and a
    // one-second tick that ends it after 30 s. Nothing while recording.
    QFuture<void> capture();
    // While recording: ends it now (stopAndCompute). True once the new
    // statistics are applied and saved; false otherwise.
    QFuture<bool> stop();
    // Ends the recording and computes, applies and saves the statistics.
    QFuture<bool> stopAndCompute();
    // Deletes the file and brings back the built-in statistics; the state
    // stays as it is.
    static void reset(const SttEngineBindings& bindings);

    // The file, and the statistics it holds applied; false (logged) when it
    // is missing, damaged or refused.
    static bool applySavedMelStats(const SttEngineBindings& bindings);
    static QString statsPath();

    // 64 means and population deviations (with 1e-8 added to the variance)
    // of band-major features of `frames` frames.
    struct Statistics {
        QList<double> mean;
        QList<double> stddev;
    };
    static Statistics statistics(const std::vector<double>& features, std::size_t frames);

private:
    void update(CalibrationState state, std::optional<QString> message);
    void fail(const QString& message, const QString& logLine);
    void tick();
    void stopListening();

    std::shared_ptr<AudioEngineV3> engine_;
    std::shared_ptr<AudioSession> session_;
    std::shared_ptr<SttEngineBindings> bindings_;
    std::shared_ptr<EngineClock> clock_;
    CalibrationState state_ = CalibrationState::idle;
    int elapsed_ = 0;
    bool startedCapture_ = false;
    bool stopping_ = false;
    std::vector<QList<float>> chunks_;
    std::optional<int> listener_;
    std::unique_ptr<EngineTimer> timer_;
    UpdateFn onUpdate_;
};

}  // namespace varnel
