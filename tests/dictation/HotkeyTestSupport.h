#pragma once

// Scripted stand-ins of the hotkey port and the permissions port for the
// hotkey service and registration gate tests.

#include "core/Async.h"
#include "dictation/HotkeyDictation.h"
#include "platform/HotkeyPort.h"
#include "platform/PermissionsPort.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPromise>
#include <QStringList>

namespace varnel::test {

// Answers registrations from a table: a combination listed as refused fails
// with its error text (none: fails without one); every other one succeeds.
// Keeps the handlers of the last registration so a test can press the key.
class ScriptedHotkeyPort : public HotkeyPort {
public:
    QString implementationName() const override { return QStringLiteral("ScriptedHotkeyPort"); }
    bool isSupported() const override { return supported; }
    QFuture<void> initialize() override { return readyFuture(); }
    QFuture<bool> registerHotkey(const QString& combination, Handler onPressed, Handler onReleased) override {
        attempts << combination;
        calls << QStringLiteral("register ") + combination;
        if (refused.contains(combination)) {
            lastError_ = refused.value(combination);
            pressed = {};
            released = {};
            return readyFuture(false);
        }
        lastError_.reset();
        pressed = std::move(onPressed);
        released = std::move(onReleased);
        current = combination;
        return readyFuture(true);
    }
    QFuture<void> unregister() override {
        calls << QStringLiteral("unregister");
        current.clear();
        pressed = {};
        released = {};
        return readyFuture();
    }
    std::optional<QString> lastError() const override { return lastError_; }
    QFuture<HotkeyPermissionStatus> checkPermissionStatus() override { return readyFuture(HotkeyPermissionStatus::granted); }
    QFuture<bool> requestSystemPrompt() override { return readyFuture(true); }
    QFuture<bool> openPermissionSettings() override { return readyFuture(true); }
    void dispose() override { calls << QStringLiteral("dispose"); }

    bool supported = true;
    QHash<QString, std::optional<QString>> refused;
    QStringList attempts;
    QStringList calls;
    QString current;
    Handler pressed;
    Handler released;

private:
    std::optional<QString> lastError_;
};

// Answers every check with one status and records the calls.
class FixedPermissions : public PermissionsPort {
public:
    explicit FixedPermissions(PermissionStatus status = PermissionStatus::granted) : status(status) {}
    QFuture<PermissionStatus> checkMicrophone() override { return record(QStringLiteral("checkMicrophone")); }
    QFuture<PermissionStatus> checkAccessibility() override { return record(QStringLiteral("checkAccessibility")); }
    QFuture<PermissionStatus> requestMicrophone() override { return record(QStringLiteral("requestMicrophone")); }
    QFuture<PermissionStatus> requestAccessibility() override { return record(QStringLiteral("requestAccessibility")); }
    QFuture<PermissionGap> explainMicrophone() override { return readyFuture(PermissionGap::none); }
    QFuture<PermissionGap> explainAccessibility() override { return readyFuture(PermissionGap::none); }
    QFuture<bool> openSettingsMicrophone() override { return readyFuture(false); }
    QFuture<bool> openSettingsAccessibility() override { return readyFuture(false); }

    PermissionStatus status;
    QStringList calls;

private:
    QFuture<PermissionStatus> record(const QString& call) {
        calls << call;
        return readyFuture(status);
    }
};

// A dictation whose start and stop finish when the test says so.
class ManualDictation : public HotkeyDictation {
public:
    bool isRecording() const override { return recording; }
    bool hasEngine() const override { return engine; }
    QFuture<void> ensureEngineLoaded() override {
        calls << QStringLiteral("ensureEngineLoaded");
        engine = engineAfterLoad;
        return readyFuture();
    }
    void setPushToTalkHeld(bool held) override { calls << (held ? QStringLiteral("held=true") : QStringLiteral("held=false")); }
    void setCaptureSource(CaptureSource source) override { calls << QStringLiteral("source=") + enumName(source); }
    QFuture<bool> startRecording() override {
        calls << QStringLiteral("start");
        if (clock) startEnteredNs << clock->nsecsElapsed();
        start = std::make_shared<QPromise<bool>>();
        start->start();
        if (autoComplete) completeStart(true);
        return start->future();
    }
    QFuture<void> stopRecording() override {
        calls << QStringLiteral("stop");
        cancelledStop = false;
        stop = std::make_shared<QPromise<void>>();
        stop->start();
        if (autoComplete) completeStop();
        return stop->future();
    }
    QFuture<void> cancelRecording() override {
        calls << QStringLiteral("cancel");
        if (!recording && isProcessing()) {
            // The wait for the last words is given up: the stop ends now.
            cancelledStop = true;
            stop->finish();
            return readyFuture();
        }
        recording = false;
        return readyFuture();
    }
    // Processing: a stop runs and capture has ended (the test clears
    // recording for that).
    bool isProcessing() const override { return !recording && stop && !stop->future().isFinished(); }
    bool lastStopCancelled() const override { return cancelledStop; }
    void refuseWhileProcessing() override { calls << QStringLiteral("refuseWhileProcessing"); }
    QString finalText() const override { return finalText_; }
    std::optional<QString> processedText() const override { return processedText_; }
    ProcessingMode processingMode() const override { return mode; }
    BroadcastStream<AudioMetricsV3>& audioMetrics() override { return metrics; }
    void setAutoStopHandler(AutoStopHandler handler) override { autoStop = std::move(handler); }

    void completeStart(bool started) {
        recording = started;
        start->addResult(started);
        start->finish();
    }
    // The stop's result: the final text and, when processed, its processed form.
    void completeStop() {
        recording = false;
        finalText_ = nextFinal;
        processedText_ = nextProcessed;
        stop->finish();
    }

    bool recording = false;
    bool cancelledStop = false;
    bool engine = true;
    bool engineAfterLoad = true;
    bool autoComplete = false;
    ProcessingMode mode = ProcessingMode::dictation;
    QString nextFinal = QStringLiteral("привет мир");
    std::optional<QString> nextProcessed;
    QStringList calls;
    std::shared_ptr<QPromise<bool>> start;
    std::shared_ptr<QPromise<void>> stop;
    BroadcastStream<AudioMetricsV3> metrics;
    AutoStopHandler autoStop;
    // When set, the moment each start is entered (benchmarks).
    const QElapsedTimer* clock = nullptr;
    QList<qint64> startEnteredNs;

private:
    QString finalText_;
    std::optional<QString> processedText_;
};

}  // namespace varnel::test
