// Figures for the export of history records: 10,000 records rendered to
// plain text, Markdown and PDF (the whole export in memory, as the service
// builds it) and written through saveToFile. For each format: the time of
// the rendering, of the write, and the peak resident memory while it ran
// (the peak is reset before each format through /proc/self/clear_refs).
// Usage: export_bench [records] (default 10000)
#include "ProcessMemory.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/linux/LinuxFonts.h"
#include "storage/ExportService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace varnel;
using varnel::bench::resetPeak;
using varnel::bench::statusKb;

namespace {

QList<TranscriptionRecord> records(int n) {
    QList<TranscriptionRecord> out;
    const QString body = QStringLiteral(
        "Сегодня обсудили план на квартал: сроки выпуска, тестирование на стенде и распределение задач между командами. "
        "Следующая встреча во вторник.");
    const LocalDateTime start = LocalDateTime::fromIso(QStringLiteral("2025-03-05T14:03:00")).value();
    for (int i = 0; i < n; ++i) {
        TranscriptionRecord r;
        r.id = i + 1;
        r.mode = i % 3 == 0 ? QStringLiteral("note") : QStringLiteral("dictation");
        r.createdAt = start.addMicros(qint64(i) * 60'000'000);
        r.durationSeconds = 20 + i % 300;
        r.text = body;
        if (i % 2 == 0) r.processedText = body + QStringLiteral(" (обработано)");
        out << r;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    QTemporaryDir dir;
    ExportService service(std::make_shared<LinuxFonts>(), nullptr, [] { return QStringLiteral("ru"); });
    const QList<TranscriptionRecord> all = records(n);
    std::printf("cores: %d, records: %d, resident before: %ld kB\n", QThread::idealThreadCount(), n, long(statusKb("VmRSS:")));

    struct Format {
        const char* name;
        std::function<QByteArray()> render;
    };
    const std::vector<Format> formats = {
        {"txt", [&] { return service.formatAllAsTxt(all).toUtf8(); }},
        {"md", [&] { return service.formatAllAsMarkdown(all).toUtf8(); }},
        {"pdf", [&] { return awaitFuture(service.formatAllAsPdf(all), 600000); }},
    };
    for (const Format& f : formats) {
        resetPeak();
        const long before = long(statusKb("VmRSS:"));
        QElapsedTimer clock;
        clock.start();
        const QByteArray bytes = f.render();
        const qint64 renderMs = clock.elapsed();
        clock.restart();
        awaitFuture(service.saveToFile(dir.filePath(QStringLiteral("export.") + QLatin1String(f.name)), bytes), 600000);
        const qint64 writeMs = clock.elapsed();
        std::printf("%-4s render %7lld ms  write %5lld ms  size %9lld B  peak RSS %ld kB (+%ld kB over %ld kB)\n", f.name,
                    (long long)renderMs, (long long)writeMs, (long long)bytes.size(), long(statusKb("VmHWM:")),
                    long(statusKb("VmHWM:")) - before, before);
    }
    return 0;
}
