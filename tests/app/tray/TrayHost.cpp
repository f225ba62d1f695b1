// A program around one TrayService and App's MainWindow, for the tray tests
// on desktops of their own. It prints every console line on stdout and takes
// commands, one per line, on stdin:
//   texts            "[host] menu: <row>|<row>|…" (separators empty)
//   record <0|1>     updateRecordingState
//   minimize         minimises the window
//   state            "[host] window: minimized=<b> visible=<b> active=<b>"
//   menu             "[host] menu visible=<b>"
//   available        "[host] tray available=<b>"
//   quit             TrayService.quit
// Options: --lang <code|none|bad> (the language provider), --teardown-ms <n>
// (a teardown step "record-stop" that takes n ms), --step-limit-ms <n> (that
// step's own limit; default n + 5000), --steps <k> (k such steps, named
// "record-stop", "step-2" …), --no-window.
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/startup/AppLifecycle.h"
#include "core/startup/CoTask.h"
#include "app/TrayService.h"
#include "screens/MainWindow.h"

#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace varnel;

namespace {
void out(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
QString b(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    AppLog::setDebugPrintFunction(&out);

    QString lang = QStringLiteral("en");
    int teardownMs = 0;
    int stepLimitMs = -1;
    int steps = 1;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--lang") && i + 1 < args.size()) lang = args[++i];
        if (args[i] == QLatin1String("--teardown-ms") && i + 1 < args.size()) teardownMs = args[++i].toInt();
        if (args[i] == QLatin1String("--step-limit-ms") && i + 1 < args.size()) stepLimitMs = args[++i].toInt();
        if (args[i] == QLatin1String("--steps") && i + 1 < args.size()) steps = args[++i].toInt();
    }
    if (stepLimitMs < 0) stepLimitMs = teardownMs + 5000;

    auto* window = new MainWindow;
    window->prepareToShow();
    window->showAndFocus();

    TrayService tray;
    tray.window = [w = QPointer<MainWindow>(window)] { return w.data(); };
    if (lang == QLatin1String("bad")) {
        tray.languageCode = [] { return QStringLiteral("xx"); };
    } else if (lang != QLatin1String("none")) {
        tray.languageCode = [lang] { return lang; };
    }
    tray.toggleRecording = [] { out(QStringLiteral("[host] toggle")); };
    for (int k = 1; k <= steps; ++k) {
        const QString name = k == 1 ? QStringLiteral("record-stop") : QStringLiteral("step-%1").arg(k);
        AppLifecycle::instance().registerStep(name, [teardownMs] { return delayMs(teardownMs); }, stepLimitMs);
    }
    tray.beforeQuit = [] { return AppLifecycle::instance().shutdown(); };
    awaitFuture(tray.init());
    QObject::connect(tray.icon(), &QSystemTrayIcon::activated, [](QSystemTrayIcon::ActivationReason r) {
        out(QStringLiteral("[host] activated ") + QString::number(static_cast<int>(r)));
    });
    out(QStringLiteral("[host] ready"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    auto handle = [&](const QString& line) {
        const QStringList cmd = line.trimmed().split(u' ');
        if (cmd[0] == QLatin1String("texts")) {
            out(QStringLiteral("[host] menu: ") + tray.menuTexts().join(u'|'));
        } else if (cmd[0] == QLatin1String("record") && cmd.size() > 1) {
            tray.updateRecordingState(cmd[1] == QLatin1String("1"));
            out(QStringLiteral("[host] recorded ") + cmd[1]);
        } else if (cmd[0] == QLatin1String("minimize")) {
            window->showMinimized();
            out(QStringLiteral("[host] minimizing"));
        } else if (cmd[0] == QLatin1String("state")) {
            out(QStringLiteral("[host] window: minimized=") + b(window->isMinimized()) + QStringLiteral(" visible=") +
                b(window->isVisible()) + QStringLiteral(" active=") + b(window->isActiveWindow()));
        } else if (cmd[0] == QLatin1String("menu")) {
            out(QStringLiteral("[host] menu visible=") + b(tray.menu() && tray.menu()->isVisible()));
        } else if (cmd[0] == QLatin1String("available")) {
            out(QStringLiteral("[host] tray available=") + b(TrayService::isTrayAvailable()));
        } else if (cmd[0] == QLatin1String("quit")) {
            tray.quit();
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        for (qsizetype at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(at));
            pending.remove(0, at + 1);
            handle(line);
        }
    });
    return app.exec();
}
