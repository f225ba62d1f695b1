#pragma once

#include "PasteClipboard.h"

#include <QObject>

namespace varnel {

// The paste's clipboard through QClipboard: plain text only.
class QtPasteClipboard : public QObject, public PasteClipboard {
    Q_OBJECT
public:
    using QObject::QObject;

    std::optional<QString> plainText() override;
    void putText(const QString& text, bool primaryToo) override;
    void onRead(std::function<void()> fn) override;
    void restoreText(const QString& text) override;

private:
    std::function<void()> onRead_;
};

}  // namespace varnel
