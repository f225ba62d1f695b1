#include "screens/kit/ControlLifetime.h"

namespace varnel {

ControlLifetime::ControlLifetime(QObject* control)
    : QObject(control), gone_(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName(QStringLiteral("control-lifetime"));
    // The control's destructor has begun: nothing more runs for it, even
    // before this child is deleted with it.
    QObject::connect(control, &QObject::destroyed, this, [gone = gone_] { gone->store(true); }, Qt::DirectConnection);
}

ControlLifetime::~ControlLifetime() {
    gone_->store(true);
    for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
}

void ControlLifetime::after(UiClock& clock, qint64 ms, std::function<void()> fn) {
    clock.after(ms).then(this, [gone = gone_, fn = std::move(fn)] {
        if (!gone->load()) fn();
    });
}

}  // namespace varnel
