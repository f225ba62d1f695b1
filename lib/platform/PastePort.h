#pragma once

#include "core/enums/Enums.h"
#include "platform/PasteCapabilities.h"

#include <QFuture>
#include <QString>
#include <QVariantMap>

namespace varnel {

// Pasting text into the application the user was typing in.
class PastePort {
public:
    virtual ~PastePort() = default;
    // Hands the text with the given options to the paste; yields whether it
    // was taken.
    virtual QFuture<bool> paste(const QString& text, const QVariantMap& options) = 0;
    virtual PasteCapabilities capabilities() const = 0;
    // Whether synthetic paste keys reach other applications; unknown when
    // nobody could say.
    virtual QFuture<PastePermissionStatus> checkAccessibilityPermission() = 0;
    // Opens the system's settings for it; yields whether they opened.
    virtual QFuture<bool> openAccessibilitySettings() = 0;
};

}  // namespace varnel
