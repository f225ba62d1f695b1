#include "core/GuardedApplication.h"

#include "core/UncaughtErrors.h"

#include <exception>

namespace varnel {

namespace {
// Never destroyed: a service that gives its handler back at exit may
// outlive the function statics.
GuardedApplication::ErrorHandler& errorHandlerSlot() {
    static auto* handler = new GuardedApplication::ErrorHandler;
    return *handler;
}
}  // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

GuardedApplication::ErrorHandler GuardedApplication::setErrorHandler(ErrorHandler handler) {
    return std::exchange(errorHandlerSlot(), std::move(handler));
}

void GuardedApplication::handleError(std::exception_ptr error) {
    const ErrorHandler handler = errorHandlerSlot();
    if (!handler) {
        UncaughtErrors::report(error);
        return;
    }
    try {
        const auto [text, stack] = UncaughtErrors::describe(error);
        handler(text, stack);
    } catch (...) {
        // Handling never raises into the event loop.
    }
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleError(std::current_exception());
        return false;
    }
}

}  // namespace varnel
