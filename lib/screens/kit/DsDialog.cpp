/*
 * Shows a dialog as a child widget laid over the whole window and hands its outcome back through a
 * future. showDsDialog creates the barrier first, then lets the builder make the content with a
 * close callback that reaches the barrier, and finally wraps that content in a DsDialog which the
 * barrier sizes and centres. Callback, Escape, outside click and destruction all end in settle,
 * which completes the shared promise once.
 */
#include "screens/kit/DsDialog.h"

#include "screens/kit/KitColors.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QVBoxLayout>

namespace varnel {

DsDialog::DsDialog(QWidget* child, int maxWidth, QWidget* parent) : QWidget(parent), child_(child), maxWidth_(maxWidth) {
    setObjectName(QStringLiteral("ds-dialog"));
    auto* layout = new QVBoxLayout(this);
    // One pixel on each side keeps the child off the outline drawn in paintEvent.
    layout->setContentsMargins(1, 1, 1, 1);
    if (child_) layout->addWidget(child_);
    setMaximumWidth(maxWidth);
}

QSize DsDialog::sizeHint() const {
    QSize s = QWidget::sizeHint();
    // The hint is maxWidth_ whatever the layout asks for: with a limit of 400, both 300 and 520
    // become 400.
    s.setWidth(std::min(std::max(s.width(), maxWidth_), maxWidth_));
    return s;
}

void DsDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centred on its path, so the half-pixel inset lets the outline fill whole
    // pixels inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kit::hairline(), 1));
    painter.setBrush(kit::surface());
    painter.drawRoundedRect(r, 20, 20);
}

namespace {

// The dimmed layer over the window that holds one dialog.
class DsDialogBarrier : public QWidget {
public:
    DsDialogBarrier(QWidget* window, std::shared_ptr<QPromise<QVariant>> promise, bool closeOnOutsideClick)
        : QWidget(window), promise_(std::move(promise)), previousFocus_(QApplication::focusWidget()),
          closeOnOutsideClick_(closeOnOutsideClick) {
        setObjectName(QStringLiteral("ds-dialog-barrier"));
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(window->rect());
        // The barrier is in no layout, so it learns of the window's resizes only through this
        // filter.
        window->installEventFilter(this);
    }
    // Completes the future with an invalid value when the window is destroyed under an open
    // dialog; after closeWith the promise is already released and this does nothing.
    ~DsDialogBarrier() override { settle(QVariant()); }

    void setDialog(DsDialog* dialog) {
        dialog_ = dialog;
        place();
    }

    void closeWith(const QVariant& result) {
        if (closing_) return;
        // Set before settling, because finishing the promise can run continuations at once, and
        // one of them may call close again.
        closing_ = true;
        settle(result);
        hide();
        if (previousFocus_) previousFocus_->setFocus(Qt::OtherFocusReason);
        // Deferred, since the call may come from a key or mouse handler of this barrier or its
        // content that is still running.
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            place();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 138));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (!closeOnOutsideClick_) return;
        // Presses that the dialog's content ignores propagate up to here, so the position is
        // checked before dismissing.
        if (!dialog_ || !dialog_->geometry().contains(event->position().toPoint())) closeWith(QVariant());
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            closeWith(QVariant());
            return;
        }
        QWidget::keyPressEvent(event);
    }
    // Tab and Shift+Tab go round the dialog's own controls.
    bool focusNextPrevChild(bool next) override {
        QList<QWidget*> chain;
        for (QWidget* w : findChildren<QWidget*>()) {
            if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain << w;
        }
        if (chain.isEmpty()) return true;
        // The barrier itself can hold the focus and is not in the chain, which gives -1 and starts
        // at either end. Adding n - 1 steps back without going negative: from 0 of 3, (0 + 2) % 3
        // is 2.
        const qsizetype at = chain.indexOf(QApplication::focusWidget());
        const qsizetype n = chain.size();
        const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
        chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

private:
    void place() {
        if (!dialog_) return;
        // Leaves at least 16 px at each side: with a limit of 400, a 300 px window gives 268.
        // heightForWidth is not positive when the layout has none, and the size hint serves
        // instead.
        const int width = std::min(dialog_->maxWidth(), std::max(0, this->width() - 32));
        const int maxHeight = static_cast<int>(this->height() * 0.7);
        const int height = std::min(dialog_->heightForWidth(width) > 0 ? dialog_->heightForWidth(width)
                                                                      : dialog_->sizeHint().height(),
                                    maxHeight);
        dialog_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    }
    void settle(const QVariant& result) {
        if (!promise_) return;
        promise_->addResult(result);
        promise_->finish();
        // Releasing the promise turns later calls into no-ops.
        promise_.reset();
    }

    std::shared_ptr<QPromise<QVariant>> promise_;
    QPointer<QWidget> previousFocus_;
    QPointer<DsDialog> dialog_;
    bool closeOnOutsideClick_;
    bool closing_ = false;
};

}  // namespace

QFuture<QVariant> showDsDialog(QWidget* context, const std::function<QWidget*(const DsDialogClose& close)>& builder,
                               int maxWidth, bool closeOnOutsideClick) {
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    QFuture<QVariant> future = promise->future();
    QWidget* window = context ? context->window() : nullptr;
    // With no window to cover, the builder is not called and the future returned is already
    // complete.
    if (!window) {
        promise->addResult(QVariant());
        promise->finish();
        return future;
    }
    auto* barrier = new DsDialogBarrier(window, promise, closeOnOutsideClick);
    QPointer<DsDialogBarrier> guard(barrier);
    // The weak pointer lets content keep the callback after the barrier is deleted; calling it
    // then does nothing.
    const DsDialogClose close = [guard](const QVariant& result) {
        if (guard) guard->closeWith(result);
    };
    auto* dialog = new DsDialog(builder(close), maxWidth, barrier);
    barrier->setDialog(dialog);
    // A child added to a visible window stays hidden until shown. Focus goes to the barrier so
    // that Escape works before any control is focused.
    barrier->show();
    barrier->raise();
    barrier->setFocus(Qt::PopupFocusReason);
    return future;
}

}  // namespace varnel
