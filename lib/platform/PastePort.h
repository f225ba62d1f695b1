#pragma once

#include <QFuture>
#include <QString>
#include <QVariantMap>

namespace varnel {

// Pasting text into the application the user was typing in.
class PastePort {
public:
    virtual ~PastePort() = default;
    // Pastes the text with the given options; yields whether it was pasted.
    virtual QFuture<bool> paste(const QString& text, const QVariantMap& options) = 0;
    virtual QFuture<bool> checkAccessibilityPermission() = 0;
    virtual QFuture<void> openAccessibilitySettings() = 0;
};

}  // namespace varnel
