#pragma once

#include "platform/ClipboardPort.h"

namespace varnel {

// The X11 clipboard and primary selection, read with Debian's xclip
// ("-o -selection clipboard|primary") in a QProcess without a shell: Qt's
// own clipboard on X11 blocks the main thread on an owner that never
// answers. A read that outlasts its wait gives none and its xclip is killed.
// A write hands the text to "xclip -i -selection clipboard", which stays in
// the background as the clipboard's owner until another program takes it,
// so the text outlives this program.
class LinuxClipboard : public ClipboardPort {
public:
    explicit LinuxClipboard(int waitMs = 2000, QString program = QStringLiteral("xclip"));
    QFuture<std::optional<QString>> getText() override;
    QFuture<std::optional<QString>> getPrimarySelection() override;
    QFuture<void> writeText(const QString& text) override;

private:
    QFuture<std::optional<QString>> read(const QString& selection, const QString& what);

    int waitMs_;
    QString program_;
};

}  // namespace varnel
