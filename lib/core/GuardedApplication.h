#pragma once

#include <QApplication>

namespace varnel {

// The program's QApplication: an exception that escapes a slot or an event
// handler is reported through UncaughtErrors (the error interceptor) instead
// of ending the process, and the event counts as not handled.
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace varnel
