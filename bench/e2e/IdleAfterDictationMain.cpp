// The real program idling after a dictation: one push-to-talk dictation
// into the fixture's target (the pill records, processes and hides), two
// seconds to settle, then 10 s untouched. Prints the program's processor
// time (user + system, all threads), the main thread's share of it, and how
// often the main thread was scheduled (/proc/<pid>/task/<pid>/schedstat):
// a hidden pill that left an animation running wakes it ~60 times a second.
// Then every thread that ran in the window, by name, with its processor time
// and how often it was scheduled, so a waking thread is named.
//
//     tests/fixtures/pulse/with-pulse.sh build/bench/e2e/dictation_idle [seconds]
#include "E2eBenchSupport.h"
#include "E2eSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <stdexcept>

using namespace varnel::e2e;

namespace {

// The times a thread was put on a processor (schedstat's third field).
long long idleRunCount(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return QString::fromLatin1(f.readAll()).split(u' ').value(2).trimmed().toLongLong();
}

// One thread's processor time and run count at one moment.
struct IdleThreadSample {
    QString name;
    double cpuMs = 0;
    long long runs = 0;
};

QString idleThreadName(const QString& taskDir) {
    QFile f(taskDir + QStringLiteral("/comm"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

long long idleTaskRuns(const QString& taskDir) {
    QFile f(taskDir + QStringLiteral("/schedstat"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return QString::fromLatin1(f.readAll()).split(u' ').value(2).trimmed().toLongLong();
}

// Every thread of the process, by thread id.
QMap<qint64, IdleThreadSample> idleThreads(qint64 pid) {
    QMap<qint64, IdleThreadSample> out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = tasks + u'/' + tid;
        out.insert(tid.toLongLong(),
                   IdleThreadSample{idleThreadName(dir), statFileCpuMs(dir + QStringLiteral("/stat")), idleTaskRuns(dir)});
    }
    return out;
}

// The threads that ran between the two samples, most often scheduled first.
void idlePrintThreads(const QMap<qint64, IdleThreadSample>& before, const QMap<qint64, IdleThreadSample>& after,
                      int seconds) {
    struct Row {
        qint64 tid;
        IdleThreadSample delta;
    };
    std::vector<Row> rows;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const IdleThreadSample start = before.value(it.key());
        const IdleThreadSample d{it->name, it->cpuMs - start.cpuMs, it->runs - start.runs};
        if (d.runs > 0 || d.cpuMs > 0) rows.push_back({it.key(), d});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.delta.runs > b.delta.runs; });
    std::printf("dictation_idle: %zu of %lld threads ran:\n", rows.size(), static_cast<long long>(after.size()));
    for (const Row& r : rows) {
        std::printf("  %-16s tid %-8lld cpu %5.0f ms, scheduled %6lld times (%.1f/s)\n", qPrintable(r.delta.name),
                    static_cast<long long>(r.tid), r.delta.cpuMs, r.delta.runs, double(r.delta.runs) / seconds);
    }
}

// A kB field of /proc/<pid>/smaps_rollup ("Rss:", "Pss:", "Anonymous:").
qint64 rollupKb(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Where the resident memory lies: /proc/<pid>/smaps summed by what is mapped
// (a file by its name, [heap], anonymous memory), the largest first.
void idlePrintMappings(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return;
    QMap<QString, qint64> rss;
    QString current;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty()) continue;
        const QStringList parts = line.simplified().split(u' ');
        if (parts.value(0).contains(u'-') && !parts.value(0).endsWith(u':')) {
            const QString path = parts.size() >= 6 ? parts.mid(5).join(u' ') : QString();
            current = path.startsWith(u'/') ? QFileInfo(path).fileName() : path;
            if (path.isEmpty()) {
                // Each anonymous block apart, by its size: the model's weights,
                // the decoder's buffers, thread stacks and allocator arenas
                // tell themselves apart by it.
                const QStringList range = parts.value(0).split(u'-');
                const qint64 kb = (range.value(1).toLongLong(nullptr, 16) - range.value(0).toLongLong(nullptr, 16)) / 1024;
                current = QStringLiteral("[anonymous %1 kB at %2]").arg(kb).arg(range.value(0));
            }
        } else if (parts.value(0) == u"Rss:") {
            rss[current] += parts.value(1).toLongLong();
        }
    }
    std::vector<std::pair<qint64, QString>> rows;
    for (auto it = rss.cbegin(); it != rss.cend(); ++it) rows.emplace_back(it.value(), it.key());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("dictation_idle: resident by mapping (kB):\n");
    qint64 anonymous = 0;
    for (const auto& [kb, name] : rows) {
        if (name.startsWith(u"[anonymous")) anonymous += kb;
    }
    std::printf("  %8lld  all anonymous blocks\n", static_cast<long long>(anonymous));
    qint64 rest = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < 30) {
            std::printf("  %8lld  %s\n", static_cast<long long>(rows[i].first), qPrintable(rows[i].second));
        } else {
            rest += rows[i].first;
        }
    }
    std::printf("  %8lld  (%zu more mappings)\n", static_cast<long long>(rest), rows.size() > 30 ? rows.size() - 30 : 0);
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
        const double cpuBefore = statFileCpuMs(processStat);
        const double mainBefore = statFileCpuMs(mainStat);
        const long long runsBefore = idleRunCount(pid);
        const QMap<qint64, IdleThreadSample> threadsBefore = idleThreads(pid);
        std::fprintf(stderr, "dictation_idle: idling, program pid %lld\n", static_cast<long long>(pid));
        s.idle(seconds * 1000);
        const QMap<qint64, IdleThreadSample> threadsAfter = idleThreads(pid);
        const double cpu = statFileCpuMs(processStat) - cpuBefore;
        const double mainCpu = statFileCpuMs(mainStat) - mainBefore;
        const long long runs = idleRunCount(pid) - runsBefore;
        std::printf("dictation_idle: %d s after one dictation (%d cores): program cpu %.0f ms (%.2f %%), main thread "
                    "cpu %.0f ms, main thread scheduled %lld times (%.1f/s)\n",
                    seconds, QThread::idealThreadCount(), cpu, 100.0 * cpu / (seconds * 1000.0), mainCpu, runs,
                    double(runs) / seconds);
        idlePrintThreads(threadsBefore, threadsAfter, seconds);
        std::printf("dictation_idle: resident %lld kB (anonymous %lld kB, proportional %lld kB) after the idle time\n",
                    static_cast<long long>(rollupKb(pid, "Rss:")), static_cast<long long>(rollupKb(pid, "Anonymous:")),
                    static_cast<long long>(rollupKb(pid, "Pss:")));
        idlePrintMappings(pid);
        s.terminateProgram();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_idle: %s\n", e.what());
        return 1;
    }
    return 0;
}
