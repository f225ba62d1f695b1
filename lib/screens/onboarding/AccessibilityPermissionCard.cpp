/*
 * Asks the paste port for its permission status and shows the card only when the answer is a
 * denial. Both port calls are asynchronous and run as coroutines that own what they need, so
 * either can outlive the card. status_ changes only in refreshStatus().
 */
#include "screens/onboarding/AccessibilityPermissionCard.h"

#include "core/startup/CoTask.h"
#include "platform/PastePort.h"
#include "screens/kit/KitPainter.h"

#include <QPointer>

namespace varnel {

AccessibilityPermissionCard::AccessibilityPermissionCard(std::shared_ptr<PastePort> port, std::shared_ptr<EngineClock> clock,
                                                         UiClock& uiClock, QWidget* parent)
    : PermissionHelpCard(std::move(clock), uiClock, parent), port_(std::move(port)) {
    setObjectName(QStringLiteral("accessibility-permission-card"));
    // Runs last, when port_ is set and virtual calls reach this class's overrides; neither would
    // hold inside the base constructor.
    startWatching();
}

QFuture<void> AccessibilityPermissionCard::refreshStatus() {
    countRefresh();
    // The lambda captures nothing: its temporary object dies at the end of this statement, while
    // parameters live on in the coroutine's frame.
    return [](QPointer<AccessibilityPermissionCard> self, std::shared_ptr<PastePort> port) -> CoTask {
        PastePermissionStatus status = PastePermissionStatus::unknown;
        if (port) {
            QFuture<PastePermissionStatus> checked = port->checkAccessibilityPermission();
            status = co_await checked;
        }
        // The card may have been destroyed during the wait, so self is tested before status_ is
        // read.
        if (!self || status == self->status_) co_return;
        self->status_ = status;
        self->redraw();
    }(QPointer<AccessibilityPermissionCard>(this), port_);
}

QFuture<void> AccessibilityPermissionCard::askSystem() {
    return [](std::shared_ptr<PastePort> port) -> CoTask {
        if (!port) co_return;
        QFuture<bool> opened = port->openAccessibilitySettings();
        co_await opened;
    }(port_);
}

void AccessibilityPermissionCard::applyTexts() {
    const bool ru = KitPainter::isRussian(this);
    setTitle(ru ? QStringLiteral("Текст не вставляется автоматически") : QStringLiteral("Text isn't pasted automatically"));
    setPlainText(ru ? QStringLiteral("Текст вставляется только в окна X11; здесь он остаётся в буфере обмена — вставьте его через Ctrl+V.")
                    : QStringLiteral("Text is pasted only into X11 windows; here it stays on the clipboard — paste it with Ctrl+V."));
    // Unknown, the status before the first check or without a port, keeps the card hidden just as
    // granted does.
    setShown(status_ == PastePermissionStatus::denied);
}

}  // namespace varnel
