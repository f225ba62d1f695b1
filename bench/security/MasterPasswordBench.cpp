// Figures for the master password:
//   1. one key derivation (PBKDF2-HMAC-SHA-256, 600000 iterations), median
//      and p90 of 10 runs;
//   2. the longest stall of the main loop while one derivation runs (a 1 ms
//      timer's largest gap);
//   3. enable over 10,000 sealed records, the default terms and both
//      sensitive settings (the move, its sweep and the configuration).
// Usage: master_password_bench [work folder] (default: a temporary one)
#include "BenchStats.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/LinuxPaths.h"
#include "storage/HistoryRepo.h"
#include "storage/TermDictionary.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/KeyDerivation.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/MigrationMarker.h"
#include "storage/security/SecurityAuditLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace varnel;
using varnel::bench::percentile;

// The three figures are taken in turn on the main thread, the derivations before any service
// exists, so that the seeding and the enable cannot weigh on them. The exit status reflects the
// enable alone: 0 when its result is ok, 1 otherwise.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    QTemporaryDir tmp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    // Set before the services below are built, so that paths taken from the environment lead into
    // the work folder and not the user's own.
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    // Deletes data/varnel under the work folder, so a folder passed as an argument loses what it
    // holds there. Without this, records left by an earlier run would add to the 10,000.
    QDir(root + QStringLiteral("/data/varnel")).removeRecursively();
    QDir().mkpath(root + QStringLiteral("/data/varnel"));
    std::printf("cores: %d\n", QThread::idealThreadCount());

    // 1. Derivation.
    std::vector<double> deriveMs;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        // Waiting inside the loop keeps the derivations one at a time, so each sample times a
        // single one.
        awaitFuture(KeyDerivation::deriveMasterKey(QStringLiteral("benchmark password")), 60000);
        deriveMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::printf("derivation (600000 iterations): median %.1f ms, p90 %.1f ms\n", percentile(deriveMs, 0.5), percentile(deriveMs, 0.9));

    // 2. The main loop during one derivation.
    {
        QElapsedTimer gap;
        gap.start();
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // The gap is read before the restart, so each tick measures the time since the one
            // before. If the loop were held for 40 ms, the next tick would record about 40 ms,
            // since a QTimer does not queue the ticks it missed.
            longest = std::max(longest, gap.nsecsElapsed());
            gap.restart();
        });
        ticker.start(1);
        // Drops the time spent starting the timer from the first gap.
        gap.restart();
        awaitFuture(KeyDerivation::deriveMasterKey(QStringLiteral("benchmark password")), 60000);
        ticker.stop();
        std::printf("longest main-loop gap during a derivation: %.2f ms (1 ms timer)\n", static_cast<double>(longest) / 1e6);
    }

    // 3. Enable over 10,000 records.
    auto paths = std::make_shared<LinuxPaths>();
    auto audit = std::make_shared<SecurityAuditLog>();
    auto encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), audit);
    awaitFuture(encryption->init(), 60000);
    auto history = std::make_shared<HistoryRepo>(paths);
    // Attached before the first insert, so that the records are written with encryption in place.
    history->setEncryption(encryption);
    auto terms = std::make_shared<TermRepo>(paths);
    terms->setEncryption(encryption);
    auto store = std::make_shared<PreferencesStore>(PreferencesStore::defaultFilePath());
    auto prefs = std::make_shared<EncryptedPreferences>(store, encryption);
    for (int i = 0; i < 10000; ++i) {
        TranscriptionRecord r;
        r.text = QStringLiteral("Record %1: a dictated sentence of ordinary length, about eighty characters.").arg(i);
        r.createdAt = LocalDateTime::now();
        r.durationSeconds = 4;
        QFuture<qint64> inserted = history->insert(r);
        // Waits at i = 499, 999 and so on up to 9999, which limits the inserts pending at once.
        // The last wait falls on the final record, so the count must stay a multiple of 500 for
        // that to hold.
        if (i % 500 == 499) awaitFuture(inserted, 60000);
    }
    // The temporary TermDictionary lives until the end of the full expression, and so through the
    // wait.
    awaitFuture(TermDictionary(terms).init(), 60000);
    awaitFuture(prefs->setString(QStringLiteral("llm_model_path"), QStringLiteral("/models/a.gguf")));
    awaitFuture(prefs->setString(QStringLiteral("llm_model_name"), QStringLiteral("A")));
    auto masterPassword = std::make_shared<MasterPasswordService>(audit);
    awaitFuture(masterPassword->init());
    auto migration = std::make_shared<MasterPasswordMigrationService>(masterPassword, encryption, history, terms, prefs,
                                                                      std::make_shared<MigrationMarker>(), audit);
    QElapsedTimer t;
    t.start();
    const SetupResult result = awaitFuture(migration->enable(QStringLiteral("benchmark password")), 600000);
    // Read before history->all(), so loading the records back for the count is not part of the
    // figure.
    const double enableMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    const int records = static_cast<int>(awaitFuture(history->all(), 600000).size());
    std::printf("enable over %d records: %.0f ms (%s)\n", records, enableMs, qPrintable(result.name()));
    return result.ok() ? 0 : 1;
}
