#include "platform/linux/LinuxClipboard.h"

#include "core/Async.h"

#include <QClipboard>
#include <QGuiApplication>

namespace varnel {

namespace {
std::optional<QString> read(QClipboard::Mode mode) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return std::nullopt;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return std::nullopt;
    const QString text = clipboard->text(mode);
    if (text.isEmpty()) return std::nullopt;
    return text;
}
}  // namespace

QFuture<std::optional<QString>> LinuxClipboard::readText() {
    return readyFuture(read(QClipboard::Clipboard));
}

QFuture<std::optional<QString>> LinuxClipboard::readPrimarySelection() {
    return readyFuture(read(QClipboard::Selection));
}

}  // namespace varnel
