#pragma once

#include <QApplication>
#include <functional>

namespace varnel {

// The program's QApplication: an exception that escapes a slot or an event
// handler goes to the framework error handler instead of ending the
// process, and the event counts as not handled. Without a handler the
// exception is reported through UncaughtErrors.
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    using ErrorHandler = std::function<void(const QString& error, const QString& stack)>;

    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Puts a handler in place (empty: none) and gives the one before it.
    // Main loop only.
    static ErrorHandler setErrorHandler(ErrorHandler handler);
    // What notify does with an exception it caught. Never throws.
    static void handleError(std::exception_ptr error);
};

}  // namespace varnel
