/*
 * Drives the audio engine through coroutines and records the outcome in one state. Starting,
 * warming up and releasing each await the engine first and set the resulting state afterwards, and
 * engine errors end as a printed line and a state instead of reaching the caller. Every change
 * goes through setState(), which prints it and emits changed().
 */
#include "dictation/AudioSession.h"

#include "audio/AudioEngineV3.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "platform/AudioDevicePort.h"

namespace varnel {

namespace {
void printAudioSession(const QString& line) { AppLog::debugPrint(QStringLiteral("[audio-session] ") + line); }

}  // namespace

AudioSession::AudioSession(std::shared_ptr<AudioEngineV3> engine, std::shared_ptr<AudioDevicePort> devices,
                           QObject* parent)
    : QObject(parent), engine_(std::move(engine)), devices_(std::move(devices)) {}

void AudioSession::setState(AudioSessionState next) {
    if (next == state_) return;
    printAudioSession(enumTextForm(state_) + QStringLiteral(" → ") + enumTextForm(next));
    state_ = next;
    Q_EMIT changed();
}

void AudioSession::routeCapture(const std::optional<AudioEngineConfig>& config) {
    const QString device = config && config->deviceId ? *config->deviceId : QString();
    printAudioSession(QStringLiteral("route capture → ") + (device.isEmpty() ? QStringLiteral("(default)") : device));
    // Works without a device port; the routing is then only printed.
    if (devices_) devices_->routeActiveCaptureTo(device);
}

// The coroutine's own future only tells that it has finished, so the result travels in a shared
// bool that outlives both sides.
QFuture<bool> AudioSession::startCapture(std::optional<AudioEngineConfig> config) {
    auto answer = std::make_shared<bool>(false);
    return runStart(std::move(config), answer).future().then(this, [answer] { return *answer; });
}

CoTask AudioSession::runStart(std::optional<AudioEngineConfig> config, std::shared_ptr<bool> answer) {
    // Capture already runs, so the engine is not started again; only the routing follows the new
    // config.
    if (state_ == AudioSessionState::capturing) {
        routeCapture(config);
        *answer = true;
        co_return;
    }
    QString firstError;
    try {
        co_await engine_->start(config);
        setState(AudioSessionState::capturing);
        routeCapture(config);
        *answer = true;
        co_return;
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the text is kept and the retry runs
        // after the block.
        firstError = currentErrorText();
    }
    printAudioSession(QStringLiteral("start fail: ") + firstError + QStringLiteral(" — reinit + retry (hot-plug)"));
    QString retryError;
    try {
        // Without a config the engine is rebuilt with the one it already has.
        co_await engine_->reinit(config ? *config : engine_->config());
        co_await engine_->start(config);
        setState(AudioSessionState::capturing);
        printAudioSession(QStringLiteral("capture ok после reinit"));
        routeCapture(config);
        *answer = true;
        co_return;
    } catch (...) {
        retryError = currentErrorText();
    }
    printAudioSession(QStringLiteral("reinit/start снова fail: ") + retryError);
    setState(AudioSessionState::idle);
    *answer = false;
}

QFuture<void> AudioSession::stopCapture() {
    if (state_ != AudioSessionState::capturing) return readyFuture();
    // Answers once the worker has handed over the capture's last chunk, so
    // that what follows (the end of the recognisers' streams) comes after it.
    QFuture<void> paused = engine_->stopCapture();
    // Set without waiting for the worker, so a second stop finds the state changed and returns a
    // finished future.
    setState(AudioSessionState::ready);
    return paused;
}

QFuture<void> AudioSession::warmUp(std::optional<AudioEngineConfig> config) { return runWarmUp(std::move(config)).future(); }

CoTask AudioSession::runWarmUp(std::optional<AudioEngineConfig> config) {
    if (state_ == AudioSessionState::warming || state_ == AudioSessionState::ready ||
        state_ == AudioSessionState::capturing) {
        co_return;
    }
    // Set before the first await, so a second warmUp() in the meantime returns at once.
    setState(AudioSessionState::warming);
    QString error;
    try {
        co_await engine_->warmup(std::move(config));
        setState(AudioSessionState::ready);
        co_return;
    } catch (...) {
        error = currentErrorText();
    }
    printAudioSession(QStringLiteral("arm/warmup fail: ") + error);
    setState(AudioSessionState::idle);
}

QFuture<void> AudioSession::release() { return runRelease().future(); }

CoTask AudioSession::runRelease() {
    if (state_ == AudioSessionState::released) co_return;
    try {
        co_await engine_->dispose();
    } catch (...) {
        printAudioSession(QStringLiteral("release: dispose error: ") + currentErrorText());
    }
    // Reached also when dispose fails, so a later release() does not dispose again.
    setState(AudioSessionState::released);
}

}  // namespace varnel
