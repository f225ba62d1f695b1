// A test program with two text windows in one process (titles from
// --caption, with " A" and " B" appended). Each text change is appended to the
// log file (--log) as "<CLOCK_MONOTONIC ns> text<A|B> <percent-encoded text>";
// "<ns> ready" once window A has the focus.
#include <QApplication>
#include <QCommandLineParser>
#include <QEvent>
#include <QPlainTextEdit>
#include <QUrl>

#include <cstdio>
#include <time.h>

namespace {
FILE* gLog = nullptr;

void logLine(const QByteArray& line) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(gLog, "%lld %s\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec, line.constData());
    std::fflush(gLog);
}

class FocusLogger : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && !ready_) {
            ready_ = true;
            logLine("ready");
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool ready_ = false;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("log"), QStringLiteral("Log file"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("caption"), QStringLiteral("Window title"), QStringLiteral("caption")});
    parser.process(app);
    gLog = std::fopen(parser.value(QStringLiteral("log")).toLocal8Bit().constData(), "a");
    if (!gLog) return 2;
    const QString title = parser.value(QStringLiteral("caption"));

    QPlainTextEdit b;
    b.setWindowTitle(title + QStringLiteral(" B"));
    b.resize(400, 300);
    QObject::connect(&b, &QPlainTextEdit::textChanged,
                     [&b] { logLine("textB " + QUrl::toPercentEncoding(b.toPlainText())); });
    b.show();

    QPlainTextEdit a;
    a.setWindowTitle(title + QStringLiteral(" A"));
    a.resize(400, 300);
    FocusLogger logger;
    a.installEventFilter(&logger);
    QObject::connect(&a, &QPlainTextEdit::textChanged,
                     [&a] { logLine("textA " + QUrl::toPercentEncoding(a.toPlainText())); });
    a.show();
    a.activateWindow();
    a.setFocus();
    return app.exec();
}
