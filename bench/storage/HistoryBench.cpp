// Figures for the history database and the term dictionary:
//   1. a keyed search page over 10,000 sealed records (the whole table is
//      read and decrypted for every page);
//   2. an open of an existing file, with its repair step (16 table queries);
//   3. keyed inserts per second (each its own committed transaction);
//   4. SecureWipe throughput in MB/s (three passes and an fsync each);
//   5. TermDictionary.apply of the 31 defaults on a text of 2,000 words.
// Each figure is the median (and p99 where there are enough samples) of
// repeated runs. Usage: history_bench [work folder] (default: a temporary one)
#include "BenchStats.h"
#include "audio/SecureWipe.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/LinuxPaths.h"
#include "storage/HistoryRepo.h"
#include "storage/TermDictionary.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace varnel;

using varnel::bench::percentile;
using varnel::bench::timesMs;

namespace {

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    QTemporaryDir tmp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    QDir().mkpath(root + QStringLiteral("/data/varnel"));
    QFile::remove(root + QStringLiteral("/data/varnel/transcriptions.db"));
    std::printf("cores: %d\n", QThread::idealThreadCount());

    auto paths = std::make_shared<LinuxPaths>();
    auto encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), nullptr);
    awaitFuture(encryption->init(), 60000);
    QList<TranscriptionRecord> seed;
    {
        auto repo = std::make_shared<HistoryRepo>(paths);
        repo->setEncryption(encryption);
        // 3. inserts per second.
        std::vector<double> insertMs;
        for (int i = 0; i < 10000; ++i) {
            TranscriptionRecord r;
            r.text = QStringLiteral("Запись номер %1: сегодня обсуждали план релиза и бюджет на квартал").arg(i);
            r.processedText = QStringLiteral("Обработанная запись %1").arg(i);
            r.createdAt = LocalDateTime::now();
            r.durationSeconds = 12;
            QElapsedTimer t;
            t.start();
            awaitFuture(repo->insert(r), 60000);
            insertMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        std::printf("insert (keyed, own transaction): median %.3f ms, p99 %.3f ms, %.0f inserts/s at the median\n",
                    percentile(insertMs, 0.5), percentile(insertMs, 0.99), 1000.0 / percentile(insertMs, 0.5));

        // 1. keyed search page over 10,000 records.
        const auto search = timesMs(15, [&] { awaitFuture(repo->search(QStringLiteral("бюджет"), 30), 120000); });
        std::printf("keyed search page over 10000 records: median %.1f ms, p99 %.1f ms\n", percentile(search, 0.5), percentile(search, 0.99));
        const auto page = timesMs(50, [&] { awaitFuture(repo->page(0), 60000); });
        std::printf("page(0) of 30 keyed records: median %.2f ms\n", percentile(page, 0.5));
    }
    // 2. open with repair: a fresh repository (new connection) each time.
    const auto open = timesMs(30, [&] {
        auto repo = std::make_shared<HistoryRepo>(paths);
        awaitFuture(repo->page(0), 60000);
    });
    std::printf("open with repair (+ first page): median %.2f ms, p99 %.2f ms\n", percentile(open, 0.5), percentile(open, 0.99));

    // 4. SecureWipe MB/s over a 64 MB file.
    std::vector<double> mbs;
    for (int i = 0; i < 5; ++i) {
        const QString file = root + QStringLiteral("/wipe.bin");
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'r');
        for (int m = 0; m < 64; ++m) f.write(block);
        f.close();
        QElapsedTimer t;
        t.start();
        awaitFuture(SecureWipe::wipeFile(file), 120000);
        mbs.push_back(64.0 / (static_cast<double>(t.nsecsElapsed()) / 1e9));
    }
    std::printf("SecureWipe of 64 MB (3 passes): median %.0f MB/s of file size\n", percentile(mbs, 0.5));

    // 5. apply of the defaults on 2,000 words.
    auto terms = std::make_shared<TermRepo>(paths);
    auto dictionary = std::make_shared<TermDictionary>(terms);
    awaitFuture(dictionary->init(), 60000);
    const QStringList words{QStringLiteral("сегодня"), QStringLiteral("клод"), QStringLiteral("написал"), QStringLiteral("код"),
                            QStringLiteral("на"), QStringLiteral("тайпскрипт"), QStringLiteral("а"), QStringLiteral("чат"),
                            QStringLiteral("гпт"), QStringLiteral("проверил")};
    QStringList text;
    for (int i = 0; i < 2000; ++i) text << words[i % words.size()];
    const QString input = text.join(QLatin1Char(' '));
    QString result;
    const auto apply = timesMs(200, [&] { result = dictionary->apply(input); });
    std::printf("TermDictionary.apply, 31 defaults, 2000 words: median %.3f ms, p99 %.3f ms (%d chars out)\n", percentile(apply, 0.5),
                percentile(apply, 0.99), static_cast<int>(result.size()));
    return 0;
}
