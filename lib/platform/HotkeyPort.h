#pragma once

#include <QFuture>
#include <QString>

namespace varnel {

// The global key-combination listener of the native hotkey library.
class HotkeyPort {
public:
    virtual ~HotkeyPort() = default;
    // The implementation's class name, for the start-up line.
    virtual QString implementationName() const = 0;
    // True when the native hotkey library is bound.
    virtual bool isSupported() const = 0;
    virtual QFuture<void> initialize() = 0;
    virtual void dispose() = 0;
};

}  // namespace varnel
