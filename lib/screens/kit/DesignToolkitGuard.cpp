#include "screens/kit/DesignToolkitGuard.h"

#include "core/AppLog.h"
#include "screens/NavigationPage.h"

#include <QPointer>
#include <QTimer>

namespace varnel {

DesignToolkitGuard::DesignToolkitGuard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("design-toolkit-guard"));
    AppLog::log(QStringLiteral("[DesignToolkit] WARN production access attempt"), QStringLiteral("ui.design"), QString(),
                QString(), kLogWarn);
}

void DesignToolkitGuard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (scheduled_) return;
    scheduled_ = true;
    // After the frame that shows it: the guarded pointer drops the close
    // when the guard is gone by then.
    QTimer::singleShot(0, this, [self = QPointer<DesignToolkitGuard>(this)] {
        if (!self || !self->isVisible()) return;
        if (auto* page = NavigationPage::enclosing(self)) page->closeWith();
    });
}

}  // namespace varnel
