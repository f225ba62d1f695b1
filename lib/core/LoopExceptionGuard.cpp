#include "core/LoopExceptionGuard.h"

#include "core/Errors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <exception>

namespace varnel {

namespace {

thread_local LoopExceptionGuard::Report* tlReport = nullptr;
thread_local LoopExceptionGuard* tlGuard = nullptr;
thread_local int tlDepth = 0;

// Qt calls this before it delivers any event of any thread. On a guarded
// thread the outermost delivery is redone inside a try block (the nested
// call comes back here at depth 1 and takes Qt's ordinary path).
bool deliverGuarded(void** data) {
    if (!tlReport || tlDepth > 0) return false;
    auto* receiver = static_cast<QObject*>(data[0]);
    auto* event = static_cast<QEvent*>(data[1]);
    auto* result = static_cast<bool*>(data[2]);
    LoopExceptionGuard::Report* report = tlReport;
    ++tlDepth;
    try {
        *result = QCoreApplication::sendEvent(receiver, event);
    } catch (const std::exception& e) {
        *result = true;
        --tlDepth;
        (*report)(errorText(e));
        return true;
    } catch (...) {
        *result = true;
        --tlDepth;
        (*report)(QStringLiteral("unknown exception"));
        return true;
    }
    --tlDepth;
    return true;
}

// Registered while the library loads, before any thread delivers events:
// Qt's callback table is not safe to change while others read it.
const bool kRegistered = QInternal::registerCallback(QInternal::EventNotifyCallback, deliverGuarded);

}  // namespace

LoopExceptionGuard::LoopExceptionGuard(Report report) : report_(std::move(report)), previous_(tlGuard) {
    (void)kRegistered;
    tlGuard = this;
    tlReport = &report_;
}

LoopExceptionGuard::~LoopExceptionGuard() {
    tlGuard = previous_;
    tlReport = previous_ ? &previous_->report_ : nullptr;
}

}  // namespace varnel
