/*
 * Shows one message at a time in a bar laid over the bottom of its parent widget. Every message
 * goes through present, which starts a new generation, fills the bar, places it and raises it;
 * dismiss starts another generation and hides it. Timed messages remember their generation, so a
 * late timer cannot close a newer message. An event filter on the parent and on the registered
 * obstacles calls place again when they move or change size.
 */
#include "screens/kit/SnackBarHost.h"

#include "screens/kit/SecondaryPillButton.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace varnel {

namespace {
const char* const kHostProperty = "varnelSnackBarHost";
}

SnackBarHost::SnackBarHost(UiClock& clock, QWidget* parent) : QWidget(parent), clock_(&clock) {
    setObjectName(QStringLiteral("snack-bar-host"));
    // The parent carries a pointer to its host, which lets of() find it by walking up from a
    // widget inside that parent. The parent must not be null here.
    parent->setProperty(kHostProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    parent->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    bar_ = new QFrame(this);
    bar_->setObjectName(QStringLiteral("snack-bar"));
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(12);
    text_ = new QLabel(bar_);
    text_->setObjectName(QStringLiteral("snack-bar-text"));
    text_->setWordWrap(true);
    text_->setMinimumHeight(32);
    row->addWidget(text_, 1);
    layout->addWidget(bar_);
    hide();
}

SnackBarHost* SnackBarHost::of(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<SnackBarHost*>(w->property(kHostProperty).value<QObject*>())) return host;
    }
    return nullptr;
}

void SnackBarHost::showMessage(const QString& text, qint64 durationMs) {
    present(text, QString());
    // If message A takes generation 1 and B replaces it as generation 2, A's timer finds 1 != 2
    // and leaves B alone.
    const quint64 shown = generation_;
    clock_->after(durationMs).then(this, [this, shown] {
        if (shown == generation_) dismiss();
    });
}

void SnackBarHost::showFailure(const QString& text, qint64 durationMs) {
    showMessage(text, durationMs);
    // This has to follow showMessage, because present clears failure_ and the red style left by an
    // earlier failure.
    failure_ = true;
    bar_->setStyleSheet(QStringLiteral("#snack-bar { background: #C62828; border-radius: 12px; } "
                                       "#snack-bar-text { color: white; background: transparent; }"));
}

void SnackBarHost::showUntilClosed(const QString& text, const QString& actionLabel) { present(text, actionLabel); }

void SnackBarHost::present(const QString& text, const QString& actionLabel) {
    ++generation_;
    shownAtMs_ = clock_->nowMs();
    if (failure_) {
        failure_ = false;
        bar_->setStyleSheet(QString());
    }
    // Deletion is deferred because the button's own click may still be running further up the
    // stack. The QPointer turns null once the button is gone.
    if (action_) action_->deleteLater();
    text_->setText(text);
    if (!actionLabel.isEmpty()) {
        auto* action = new SecondaryPillButton(actionLabel, [this] { dismiss(); }, std::nullopt, bar_);
        action->setObjectName(QStringLiteral("snack-bar-action"));
        static_cast<QHBoxLayout*>(bar_->layout())->addWidget(action, 0, Qt::AlignVCenter);
        action_ = action;
    }
    setAccessibleName(text);
    place();
    show();
    raise();
}

void SnackBarHost::dismiss() {
    // Counted even when the bar is already hidden, so that timers still pending go stale.
    ++generation_;
    if (!isVisible()) return;
    hide();
    if (action_) action_->deleteLater();
    text_->clear();
    Q_EMIT dismissed();
}

bool SnackBarHost::isShowing() const { return isVisible(); }

QString SnackBarHost::currentText() const { return isVisible() ? text_->text() : QString(); }

QWidget* SnackBarHost::actionButton() const { return action_; }

void SnackBarHost::keepClearOf(QWidget* obstacle) {
    // Drops the entries of obstacles that have been destroyed, whose QPointers are now null.
    obstacles_.removeAll(nullptr);
    if (!obstacle || obstacles_.contains(obstacle)) return;
    obstacles_.append(obstacle);
    obstacle->installEventFilter(this);
    if (isVisible()) place();
}

void SnackBarHost::place() {
    QWidget* p = parentWidget();
    if (!p) return;
    // A parent 1000 wide gives a bar of 560 at x = 220; one 400 wide gives 368 at x = 16.
    const int width = std::min(560, std::max(0, p->width() - 32));
    adjustSize();
    const int height = std::max(48, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    int bottom = p->height() - 16;
    for (const QPointer<QWidget>& obstacle : obstacles_) {
        if (!obstacle || !obstacle->isVisible() || obstacle->window() != window()) continue;
        // The obstacle may sit deep in another branch of the window, so its top is taken through
        // global coordinates into the parent's. The highest top wins, less a 12 px gap.
        const int top = p->mapFromGlobal(obstacle->mapToGlobal(QPoint(0, 0))).y();
        bottom = std::min(bottom, top - 12);
    }
    setGeometry((p->width() - width) / 2, std::max(0, bottom - height), width, height);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (isVisible() && watched != parentWidget() && obstacles_.contains(qobject_cast<QWidget*>(watched))) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide: place(); break;
            default: break;
        }
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    // A child added later would be stacked above the bar, so the bar is brought back to the front.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible()) raise();
    return QWidget::eventFilter(watched, event);
}

}  // namespace varnel
