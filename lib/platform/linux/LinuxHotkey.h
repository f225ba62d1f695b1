#pragma once

#include "platform/HotkeyPort.h"
#include "platform/linux/HotkeyReceivePort.h"

#include <memory>

namespace varnel {

class FfiLoader;

// HotkeyPort over libfalcon. The library is opened once, when the port is
// made, only through the loader's hotkey path (the runtime folder's libs,
// then the bundle's libs-hotkey, never the working folder) and its
// integrity check; without it hotkeys are off for the run. Each
// registration gets a new native handle and a new receive port; key events
// run the handlers on the main loop.
class LinuxHotkey : public HotkeyPort {
public:
    explicit LinuxHotkey(std::shared_ptr<FfiLoader> loader);
    ~LinuxHotkey() override;

    QString implementationName() const override { return QStringLiteral("LinuxHotkey"); }
    bool isSupported() const override { return library_ != nullptr; }
    QFuture<void> initialize() override;
    QFuture<bool> registerHotkey(const QString& combination, Handler onPressed, Handler onReleased = {}) override;
    QFuture<void> unregister() override;
    std::optional<QString> lastError() const override { return lastError_; }
    QFuture<HotkeyPermissionStatus> checkPermissionStatus() override;
    QFuture<bool> requestSystemPrompt() override;
    QFuture<bool> openPermissionSettings() override;
    void dispose() override;

    std::optional<QString> currentCombination() const { return currentCombination_; }
    // The open receive port's number, 0 without one (for tests).
    qint64 receivePortNumber() const { return receivePort_ ? receivePort_->nativePort() : 0; }
    // Native handles alive in this process (for tests).
    static int liveHandles();
    // Whether the session is a Wayland one (only evdev can serve there).
    static bool isWaylandSession();

private:
    using InitFn = void* (*)(qint64, bool (*)(qint64, HotkeyReceivePort::IntegerMessage*));
    using RegisterFn = qint32 (*)(void*, const char*);
    using HandleFn = void (*)(void*);
    using LastErrorFn = const char* (*)(void*);
    using PermissionFn = qint32 (*)();
    using QuietFn = void (*)(qint32);

    void loadLibrary();
    QFuture<bool> registerNow(const QString& combination, Handler onPressed, Handler onReleased);
    void onPortMessage(qint64 value);
    void closePort();
    void freeHandle();

    std::shared_ptr<FfiLoader> loader_;
    void* library_ = nullptr;
    InitFn init_ = nullptr;
    RegisterFn register_ = nullptr;
    HandleFn unregister_ = nullptr;
    LastErrorFn lastErrorFn_ = nullptr;
    HandleFn free_ = nullptr;
    PermissionFn checkPermission_ = nullptr;
    PermissionFn requestPermission_ = nullptr;

    void* handle_ = nullptr;
    std::unique_ptr<HotkeyReceivePort> receivePort_;
    Handler onPressed_;
    Handler onReleased_;
    std::optional<QString> currentCombination_;
    bool disposed_ = false;
    std::optional<QString> lastError_;
};

}  // namespace varnel
