#pragma once

#include "platform/ClipboardPort.h"

namespace varnel {

// The X11 clipboard and primary selection, read with Debian's xclip
// ("-o -selection clipboard|primary") in a QProcess without a shell: Qt's
// own clipboard on X11 blocks the main thread on an owner that never
// answers. A read that outlasts its wait gives none and its xclip is killed.
class LinuxClipboard : public ClipboardPort {
public:
    explicit LinuxClipboard(int waitMs = 2000, QString program = QStringLiteral("xclip"));
    QFuture<std::optional<QString>> getText() override;
    QFuture<std::optional<QString>> getPrimarySelection() override;

private:
    QFuture<std::optional<QString>> read(const QString& selection, const QString& what);

    int waitMs_;
    QString program_;
};

}  // namespace varnel
