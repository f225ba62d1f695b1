#pragma once

#include <QFuture>
#include <QString>

#include <functional>

class QObject;

namespace varnel {

// Opens a folder in the desktop's file manager: creates it with its parents
// when it is missing and starts "xdg-open" (found on PATH) with the path as
// its only argument, without a shell, waiting for nothing beyond the start.
// Lines "[external_link] …" under the tag "ui".
class ExternalLink {
public:
    // How long the failure message stays.
    static constexpr qint64 kFailureMessageMs = 4000;

    // True once the file manager is started. An empty path gives false at
    // once. On a failure, showMessage (when set and the context still
    // exists) gets "Не удалось открыть папку: " + path to show for
    // kFailureMessageMs.
    static QFuture<bool> openFolder(QObject* context, const QString& path,
                                    std::function<void(const QString& message)> showMessage = {});
    static QString failureMessage(const QString& path);
};

}  // namespace varnel
