// A program on GuardedApplication whose slot and event handler throw; it
// prints what reached the error handler and that it kept running.
#include "core/GuardedApplication.h"
#include "core/UncaughtErrors.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <stdexcept>

using namespace varnel;

namespace {
void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

class ThrowingWidget : public QWidget {
protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("event handler failed on purpose");
        return QWidget::event(e);
    }
};
}  // namespace

int main(int argc, char** argv) {
    GuardedApplication app(argc, argv);
    UncaughtErrors::setHandler([](const QString& error, const QString&) { say(QStringLiteral("[host] reported: ") + error); });
    ThrowingWidget widget;
    QTimer::singleShot(0, &app, [] { throw std::runtime_error("slot failed on purpose"); });
    QTimer::singleShot(10, &app, [&widget] { QCoreApplication::postEvent(&widget, new QEvent(QEvent::User)); });
    QTimer::singleShot(50, &app, [] {
        say(QStringLiteral("[host] still running"));
        QCoreApplication::exit(0);
    });
    return app.exec();
}
