// createReport (real system information, five logs of 102,400 characters)
// and buildZip: time and bundle size, against Python's zipfile at deflate
// level 6 on the same entries. Not a test: it prints figures.
#include "BenchStats.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "updates/FeedbackArchiveBuilder.h"
#include "updates/FeedbackLogCollector.h"
#include "updates/FeedbackReportBuilder.h"
#include "updates/FeedbackSystemInfoCollector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

using namespace varnel;

namespace {
// Log-like lines: a stamp, a tag and words from a small vocabulary.
QByteArray logText(quint32 seed, qsizetype chars) {
    // The two draws below use a literal 16, which has to match the number of words here.
    static const char* words[] = {"audio", "chunk", "rms=0.012", "vad", "final", "partial", "engine", "ready",
                                  "stream", "decode", "ms", "ERROR", "paste", "hotkey", "ok", "model"};
    QRandomGenerator rng(seed);
    QByteArray out;
    while (out.size() < chars) {
        // The numbers are zero-padded to a fixed width, so 7 milliseconds print as 007. The tag is
        // padded to 14 characters. Everything is Latin-1, one byte per character, so the byte
        // count compared with the limit is also the character count.
        out += QStringLiteral("[%1:%2:%3.%4] [%5] ")
                   .arg(rng.bounded(24), 2, 10, QLatin1Char('0'))
                   .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
                   .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
                   .arg(rng.bounded(1000), 3, 10, QLatin1Char('0'))
                   .arg(QString::fromLatin1(words[rng.bounded(16)]).leftJustified(14))
                   .toLatin1();
        // The word count is drawn once per line, in the loop's initialiser, and lies between 4 and
        // 11.
        for (int w = 0, n = 4 + int(rng.bounded(8)); w < n; ++w) out += QByteArray(words[rng.bounded(16)]) + ' ';
        out += QByteArray::number(rng.bounded(100000)) + '\n';
    }
    return out.left(chars);
}

// Reads the entry names from order.txt, where the name on line i (from zero) belongs to the file
// e/i. All the data is loaded before the clock starts and the archive is written to memory, so the
// times hold compression and zip bookkeeping but no disk access. It prints two fields parted by a
// blank: the median in milliseconds and the archive size in bytes.
const char* kAnchor = R"(import io, os, sys, time, zipfile
root = sys.argv[1]; runs = int(sys.argv[2])
names = [l.rstrip('\n') for l in open(os.path.join(root, 'order.txt'), encoding='utf-8')]
data = [(n, open(os.path.join(root, 'e', str(i)), 'rb').read()) for i, n in enumerate(names)]
times = []
for _ in range(runs):
    t = time.perf_counter(); buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for n, b in data: z.writestr(n, b)
    times.append((time.perf_counter() - t) * 1000)
times.sort()
print('%.3f %d' % (times[len(times) // 2], len(buf.getvalue())))
)";
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    const int runs = 20;
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    QDir().mkpath(logs);
    for (int i = 0; i < 5; ++i) {
        QFile f(logs + QStringLiteral("/2026-12-2%1_10-00-00_app.log").arg(i));
        f.open(QIODevice::WriteOnly);
        // A different seed per file gives five different logs. Each is exactly as long as the
        // collector's limit, and the QFile closes at the end of the iteration, which flushes it
        // before the collector reads the folder.
        f.write(logText(quint32(i + 1), FeedbackLogCollector::kMaxChars));
    }
    auto prefs = std::make_shared<PreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    auto log = std::make_shared<FileLogger>();
    FeedbackReportBuilder builder(std::make_shared<FeedbackSystemInfoCollector>(std::make_shared<LinuxSystemInfo>()),
                                  std::make_shared<FeedbackLogCollector>(logs), prefs, log);
    FeedbackArchiveBuilder archive(log);

    std::optional<FeedbackReport> report;
    // Waiting on the future inside the timed lambda makes the figure cover the whole asynchronous
    // creation. The report of the last run stays in the optional and feeds both the zip timing and
    // the entries for Python, so this step has to come first and run at least once.
    const auto create = bench::timesMs(runs, [&] {
        report = awaitFuture(builder.createReport(FeedbackType::bugReport, QStringLiteral("Сообщение")));
    });
    QByteArray zip;
    const auto build = bench::timesMs(runs, [&] { zip = archive.buildZip(*report); });

    // The anchor: the same entries through Python's zipfile.
    const auto entries = FeedbackArchiveBuilder::entries(*report);
    // Creates the anchor folder along with its subfolder e. It has to precede the opening of
    // order.txt, because QFile does not create missing folders.
    QDir().mkpath(dir.filePath(QStringLiteral("anchor/e")));
    QFile order(dir.filePath(QStringLiteral("anchor/order.txt")));
    order.open(QIODevice::WriteOnly);
    qint64 raw = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Contents are stored under the entry's index and the real name goes only into order.txt,
        // so a name with slashes needs no folders of its own.
        order.write(entries[i].first.toUtf8() + '\n');
        QFile e(dir.filePath(QStringLiteral("anchor/e/%1").arg(i)));
        e.open(QIODevice::WriteOnly);
        e.write(entries[i].second);
        raw += entries[i].second.size();
    }
    // Closed by hand because the object lives until the end of main, and buffered names have to be
    // on disk before Python reads them.
    order.close();
    QProcess python;
    // With -c the script sees the folder as sys.argv[1] and the run count as sys.argv[2], so both
    // sides repeat the work equally often.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kAnchor),
                                             dir.filePath(QStringLiteral("anchor")), QString::number(runs)});
    python.waitForFinished(120000);
    const QStringList anchor = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char(' '));

    std::printf("feedback bundle: %lld entries, %lld bytes before compression, %d runs\n",
                static_cast<long long>(entries.size()), static_cast<long long>(raw), runs);
    std::printf("createReport   p50 %8.2f ms  p95 %8.2f ms\n", bench::median(create), bench::percentile(create, 0.95));
    std::printf("buildZip       p50 %8.2f ms  p95 %8.2f ms  size %lld bytes\n", bench::median(build),
                bench::percentile(build, 0.95), static_cast<long long>(zip.size()));
    // A script that fails before printing leaves the output empty, and splitting that gives a
    // single empty item, so the other branch prints Python's error text instead of figures. The
    // size field still carries the line break of print, hence the trim.
    if (anchor.size() == 2) {
        std::printf("python zipfile p50 %8.2f ms                 size %s bytes (deflate level 6)\n",
                    anchor[0].toDouble(), qPrintable(anchor[1].trimmed()));
    } else {
        std::printf("python zipfile: no figures (%s)\n", qPrintable(QString::fromUtf8(python.readAllStandardError())));
    }
    return 0;
}
