#include "QtPasteClipboard.h"

#include "ReadNoticingMimeData.h"

#include <QClipboard>
#include <QGuiApplication>

namespace varnel {

std::optional<QString> QtPasteClipboard::plainText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

void QtPasteClipboard::putText(const QString& text, bool primaryToo) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto offer = [this, &text, clipboard](QClipboard::Mode mode) {
        auto* data = new ReadNoticingMimeData;
        data->setText(text);
        connect(data, &ReadNoticingMimeData::dataRead, this, [this] {
            // A copy: the function may replace itself.
            if (auto fn = onRead_) fn();
        });
        clipboard->setMimeData(data, mode);  // the clipboard owns it
    };
    offer(QClipboard::Clipboard);
    if (primaryToo && clipboard->supportsSelection()) offer(QClipboard::Selection);
}

void QtPasteClipboard::onRead(std::function<void()> fn) { onRead_ = std::move(fn); }

void QtPasteClipboard::restoreText(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

}  // namespace varnel
