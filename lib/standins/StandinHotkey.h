#pragma once

#include "platform/HotkeyPort.h"

namespace varnel {

// Hotkey port without the native hotkey library: never supported.
class StandinHotkey : public HotkeyPort {
public:
    QString implementationName() const override { return QStringLiteral("StandinHotkey"); }
    bool isSupported() const override { return false; }
    QFuture<void> initialize() override;
    void dispose() override { disposed_ = true; }
    bool isDisposed() const { return disposed_; }

private:
    bool disposed_ = false;
};

}  // namespace varnel
