// The CPU the real program burns while a screen waits for the user: varnel
// started in a fresh home (the onboarding's welcome page) and in a home past
// the onboarding (the home screen), each left alone for a settle time, then
// its CPU ticks (user + system, every thread, /proc/<pid>/stat) read over a
// fixed time. Prints each page's share of one core, the core count and the
// machine's load average, which other work on the machine raises.
//   screen_idle_cpu_bench [seconds] [program]  (program: another build's varnel, to compare)
// Run it under Xvfb ($DISPLAY) in a network namespace of its own.
#include "core/settings/PreferencesStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

using namespace varnel;

namespace {

// utime + stime of a process, in clock ticks.
std::optional<qint64> cpuTicks(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray stat = f.readAll();
    // The command name is in parentheses and may hold spaces: fields count
    // from the last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return std::nullopt;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2) : QStringLiteral("?");
}

bool logHas(const QString& dir, const QString& line) {
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile f(dir + u'/' + name);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(line.toUtf8())) return true;
    }
    return false;
}

struct Share {
    double percent = -1;
    QString failure;
};

// Starts the program in `home`, waits for `ready` in its log and for the
// settle time, then measures.
Share measure(const QString& program, const QTemporaryDir& home, const QString& ready, int settleMs, int seconds) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    const QString logs = home.filePath(QStringLiteral("logs"));
    env.insert(QStringLiteral("STT_LOG_DIR"), logs);
    env.remove(QStringLiteral("STT_DEBUG"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(home.filePath(QStringLiteral("console.txt")));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, {});
    Share share;
    if (!p.waitForStarted(10000)) {
        share.failure = QStringLiteral("did not start");
        return share;
    }
    QElapsedTimer t;
    t.start();
    while (!logHas(logs, ready) && t.elapsed() < 120000 && p.state() != QProcess::NotRunning) QThread::msleep(100);
    if (!logHas(logs, ready)) {
        share.failure = QStringLiteral("no \"%1\" in its log").arg(ready);
    } else {
        QThread::msleep(settleMs);
        const auto before = cpuTicks(p.processId());
        QElapsedTimer span;
        span.start();
        QThread::sleep(seconds);
        const auto after = cpuTicks(p.processId());
        const double elapsed = span.nsecsElapsed() / 1e9;
        if (before && after) share.percent = 100.0 * double(*after - *before) / double(::sysconf(_SC_CLK_TCK)) / elapsed;
        else share.failure = QStringLiteral("exited while measured");
    }
    p.terminate();
    if (!p.waitForFinished(8000)) p.kill();
    p.waitForFinished(3000);
    return share;
}

void report(const char* page, const Share& share, int seconds) {
    if (share.percent < 0) std::printf("%-44s FAILED: %s\n", page, qPrintable(share.failure));
    else std::printf("%-44s %6.1f %% of a core over %d s\n", page, share.percent, seconds);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(VARNEL_BIN);
    std::printf("idle screens of %s (%d cores, load %s)\n", qPrintable(program), QThread::idealThreadCount(), qPrintable(loadAverage()));

    // The welcome page: a fresh home, measured once its entrance has ended.
    QTemporaryDir fresh;
    report("onboarding welcome page (fresh home)", measure(program, fresh, QStringLiteral("page: welcome (1/"), 3000, seconds), seconds);

    // The home screen: the onboarding marked done in the store the program reads.
    QTemporaryDir done;
    qputenv("XDG_CONFIG_HOME", done.filePath(QStringLiteral("config")).toUtf8());
    {
        PreferencesStore store(PreferencesStore::defaultFilePath());
        if (!store.setBool(QStringLiteral("onboarding_completed"), true).result() ||
            !store.setBool(QStringLiteral("update_check_enabled"), false).result()) {
            std::printf("could not write the preferences of the home run\n");
            return 1;
        }
        store.flush();
    }
    report("home screen (onboarding done)", measure(program, done, QStringLiteral("[AppShell] home: home-screen"), 3000, seconds), seconds);
    std::printf("load after: %s\n", qPrintable(loadAverage()));
    return 0;
}
