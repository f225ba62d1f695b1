// The real program idling after a dictation: one push-to-talk dictation
// into the fixture's target (the pill records, processes and hides), two
// seconds to settle, then 10 s untouched. Prints the program's processor
// time (user + system, all threads), the main thread's share of it, and how
// often the main thread was scheduled (/proc/<pid>/task/<pid>/schedstat):
// a hidden pill that left an animation running wakes it ~60 times a second.
//
//     tests/fixtures/pulse/with-pulse.sh build/bench/e2e/dictation_idle [seconds]
#include "E2eSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <stdexcept>

#include <unistd.h>

using namespace varnel::e2e;

namespace {

// utime + stime of /proc/<path>/stat, in milliseconds.
double idleCpuMs(const QString& statPath) {
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QString stat = QString::fromLatin1(f.readAll());
    const QStringList fields = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The times a thread was put on a processor (schedstat's third field).
long long idleRunCount(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return QString::fromLatin1(f.readAll()).split(u' ').value(2).trimmed().toLongLong();
}

void idleFail(E2eSession& s, const std::string& what) {
    s.keepArtifacts();
    throw std::runtime_error(what + " (artifacts in " + s.artifactsDir().toStdString() + ")");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    try {
        E2eSession s(QStringLiteral("bench-idle"));
        QString error;
        if (!s.writeDictationPreferences(true, &error)) throw std::runtime_error(error.toStdString());
        s.startTarget();
        s.startProgram();
        if (!s.waitForEngineReady()) idleFail(s, "the engine never became ready");
        const QString wav = s.renderSpeech(QStringLiteral("idle-1"), E2eSession::referenceSentences().value(0));
        if (wav.isEmpty()) idleFail(s, "espeak-ng or sox failed");
        if (!s.setClipboard(QStringLiteral("S")) || !s.activateTarget()) idleFail(s, "clipboard or target activation failed");
        const QString before = s.targetText();
        const qsizetype from = s.consoleSize();
        if (!s.keyDown()) idleFail(s, "keydown failed");
        if (s.waitForLine(QStringLiteral("[overlay] Вход в overlay-режим (mode=Dictate)"), from, 20000) < 0) {
            idleFail(s, "the pill did not open");
        }
        if (!s.play(wav)) idleFail(s, "paplay failed");
        s.idle(300);
        if (!s.keyUp()) idleFail(s, "keyup failed");
        if (!s.waitForTargetChange(before)) idleFail(s, "no text reached the target");
        if (!s.waitForClipboard(QStringLiteral("S"))) idleFail(s, "the clipboard was not given back");
        s.idle(2000);

        const qint64 pid = s.programPid();
        const QString processStat = QStringLiteral("/proc/%1/stat").arg(pid);
        const QString mainStat = QStringLiteral("/proc/%1/task/%1/stat").arg(pid);
        const double cpuBefore = idleCpuMs(processStat);
        const double mainBefore = idleCpuMs(mainStat);
        const long long runsBefore = idleRunCount(pid);
        s.idle(seconds * 1000);
        const double cpu = idleCpuMs(processStat) - cpuBefore;
        const double mainCpu = idleCpuMs(mainStat) - mainBefore;
        const long long runs = idleRunCount(pid) - runsBefore;
        std::printf("dictation_idle: %d s after one dictation (%d cores): program cpu %.0f ms (%.2f %%), main thread "
                    "cpu %.0f ms, main thread scheduled %lld times (%.1f/s)\n",
                    seconds, QThread::idealThreadCount(), cpu, 100.0 * cpu / (seconds * 1000.0), mainCpu, runs,
                    double(runs) / seconds);
        s.terminateProgram();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_idle: %s\n", e.what());
        return 1;
    }
    return 0;
}
