/*
 * Carries out a pending request to reveal the GPU settings, once, when the widget is first shown.
 */
#include "screens/settings/GpuSettingsAnchor.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "runtime/GpuRuntimeController.h"

#include <QFuture>
#include <QTimer>

namespace varnel {

GpuSettingsAnchor::GpuSettingsAnchor(std::function<QFuture<void>(QWidget*)> reveal, QWidget* parent)
    : QWidget(parent), reveal_(std::move(reveal)) {
    setObjectName(QStringLiteral("gpu-settings-anchor"));
    setFixedSize(0, 0);
}

void GpuSettingsAnchor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (framed_) return;
    framed_ = true;
    // Waits for the event loop, so the show has finished before scrolling; with this as context,
    // the call is dropped if the anchor is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (!GpuRuntimeController::revealRequested()) return;
        // Cleared before the scroll starts, so the same request is not served twice.
        GpuRuntimeController::setRevealRequested(false);
        QFuture<void> scrolled = reveal_ ? reveal_(this) : readyFuture();
        // The check starts after the scroll has ended, or right away when there is no reveal
        // function.
        scrolled.then(this, [] {
            if (!ServiceLocator::isRegistered<GpuRuntimeController>()) return;
            UncaughtErrors::detach(ServiceLocator::get<GpuRuntimeController>()->ensureChecked());
        });
    });
}

}  // namespace varnel
