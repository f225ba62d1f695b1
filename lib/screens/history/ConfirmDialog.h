#pragma once

#include <QFuture>
#include <QString>

class QWidget;

namespace varnel {

// A question over the context's window with "Cancel" and a red confirming
// button: true only when the confirming button was pressed (Escape, a click
// outside or Cancel give false).
class ConfirmDialog {
public:
    struct Texts {
        QString title;
        QString text;
        QString cancel;
        QString confirm;
    };
    static QFuture<bool> ask(QWidget* context, const Texts& texts, int maxWidth = kMaxWidth);
    static constexpr int kMaxWidth = 420;
};

}  // namespace varnel
