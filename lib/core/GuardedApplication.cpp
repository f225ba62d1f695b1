#include "core/GuardedApplication.h"

#include "core/UncaughtErrors.h"

#include <exception>

namespace varnel {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        UncaughtErrors::report(std::current_exception());
        return false;
    }
}

}  // namespace varnel
