// The varnel executable itself: command forwarding between two real
// processes and the exits of the launch that forwards.
#include "support/TestSupport.h"
#include "WatchedProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace varnel::test;

namespace {

QString appLogIn(const QString& home) {
    const QDir logs(home + QStringLiteral("/.local/share/varnel/logs"));
    const QStringList files = logs.entryList({QStringLiteral("*_app.log")}, QDir::Files);
    return files.isEmpty() ? QString() : logs.filePath(files.first());
}

QProcessEnvironment sandboxEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "STT_LOG_DIR"}) env.remove(QString::fromLatin1(var));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

class Varnel : public WatchedProcess {
public:
    Varnel(const QString& home, QStringList args = {})
        : WatchedProcess(QStringLiteral(VARNEL_BIN), args, sandboxEnvironment(home)) {}
};

TEST(RealAppTest, ToggleWithoutAnInstanceMakesNoWindowAndNoLog) {
    UserDirsSandbox home;
    // Not even a display is needed: the X platform without an X server.
    QProcessEnvironment env = sandboxEnvironment(home.root());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    WatchedProcess toggle(QStringLiteral(VARNEL_BIN), {QStringLiteral("--toggle-recording")}, env);
    EXPECT_EQ(toggle.finish(), 0) << toggle.output.toStdString();
    EXPECT_TRUE(toggle.output.contains(QStringLiteral("[main] Не удалось отправить сигнал 2 (экземпляр не запущен?): ")));
    EXPECT_FALSE(toggle.output.contains(QStringLiteral("SQLite FFI")));  // start-up never got to the window
    EXPECT_FALSE(QDir(home.root() + QStringLiteral("/.local/share/varnel/logs")).exists());
}

TEST(RealAppTest, SecondLaunchAndToggleReachTheRunningApp) {
    UserDirsSandbox home;
    Varnel first(home.root());
    ASSERT_TRUE(first.waitFor(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation 1)"))) << first.output.toStdString();

    Varnel second(home.root());
    EXPECT_EQ(second.finish(), 0);
    EXPECT_TRUE(second.output.contains(QStringLiteral("[main] Уже запущен другой экземпляр — выход")));
    EXPECT_FALSE(second.output.contains(QStringLiteral("SQLite FFI")));
    ASSERT_TRUE(first.waitFor(QStringLiteral("[main] Получен сигнал повторного запуска — показываем окно")));

    Varnel toggle(home.root(), {QStringLiteral("--toggle-recording")});
    EXPECT_EQ(toggle.finish(), 0);
    EXPECT_TRUE(toggle.output.contains(QStringLiteral("[main] Сигнал 2 отправлен запущенному экземпляру")));
    // The toggle reaches the hotkey service (gated: onboarding not completed).
    ASSERT_TRUE(first.waitFor(QStringLiteral("[hotkey] onTogglePressed (onboardingCompleted=false)"))) << first.output.toStdString();

    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0);
    EXPECT_TRUE(first.output.contains(QStringLiteral("[AppLifecycle] ✓ socket (")));
    // Everything printed also went to the app log.
    const QString log = readTextFile(appLogIn(home.root()));
    EXPECT_TRUE(log.contains(QStringLiteral("[debugPrint    ] [hotkey] onTogglePressed")));
    EXPECT_TRUE(log.contains(QStringLiteral("[debugPrint    ] [AppLifecycle] teardown завершён за ")));
}

}  // namespace
