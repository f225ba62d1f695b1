// A child process for the crash tests: writes through the real HistoryRepo
// with the machine key loaded and reports on standard output what has
// completed, until the test kills it.
//
//   history_crash_child insert        opens the database, "opened", then inserts records forever; "id <n>" after each
//                                     insert completed
//   history_crash_child reencrypt [n] reads "<old hex> <new hex>" from stdin; "start", then reEncryptAll, then "done"
//   history_crash_child open [n]      "ready", then opens the database (running any upgrade), then "opened"
//
// With n, the child stops inside the step's transaction and waits there to be
// killed, saying "inside": re-encryption after the n-th row it rewrote, the
// upgrade after its n-th migration step. So each kill provably lands inside.

#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/LinuxPaths.h"
#include "storage/HistoryRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"

#include <QCoreApplication>
#include <QTextStream>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace varnel;

namespace {
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Where the child stops; 0 runs through.
std::atomic<int> holdAt{0};
std::atomic<int> seen{0};

[[noreturn]] void waitToBeKilled() {
    say("inside " + std::to_string(seen.load()));
    for (;;) pause();
}

// Every connection the process opens counts the rows rewritten in the
// history table (on the database's thread, inside the transaction).
int watchUpdates(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_update_hook(
        db,
        [](void*, int op, const char*, const char* table, sqlite3_int64) {
            if (op != SQLITE_UPDATE || std::string(table) != "transcriptions" || holdAt.load() == 0) return;
            if (++seen == holdAt.load()) waitToBeKilled();
        },
        nullptr);
    return SQLITE_OK;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    holdAt = argc > 2 ? std::atoi(argv[2]) : 0;
    // Each upgrade step logs its line inside the upgrade's transaction.
    const bool holdInUpgrade = mode == QLatin1String("open");
    AppLog::setDebugPrintFunction([holdInUpgrade](const QString& line) {
        if (holdInUpgrade && holdAt.load() > 0 && line.contains(QStringLiteral(" Миграция v")) && ++seen == holdAt.load()) {
            waitToBeKilled();
        }
    });
    if (mode == QLatin1String("reencrypt")) sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watchUpdates));
    auto audit = std::make_shared<SecurityAuditLog>();
    auto encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), audit);
    auto repo = std::make_shared<HistoryRepo>(std::make_shared<LinuxPaths>());
    repo->setAuditLog(audit);
    try {
        if (mode == QLatin1String("open")) {
            say("ready");
            awaitFuture(repo->page(0), 60000);
            say("opened");
            return 0;
        }
        awaitFuture(encryption->init(), 60000);
        repo->setEncryption(encryption);
        if (mode == QLatin1String("insert")) {
            awaitFuture(repo->page(0), 60000);  // opened before the kills' window starts
            say("opened");
            for (int n = 0;; ++n) {
                TranscriptionRecord r;
                r.text = QStringLiteral("Продиктованный текст номер %1 — его нельзя потерять").arg(n);
                r.processedText = QStringLiteral("Обработанный текст %1").arg(n);
                r.createdAt = LocalDateTime::now();
                r.durationSeconds = n % 60;
                const qint64 id = awaitFuture(repo->insert(r), 60000);
                say("id " + std::to_string(id));
            }
        }
        if (mode == QLatin1String("reencrypt")) {
            std::string oldHex, newHex;
            std::cin >> oldHex >> newHex;
            const QByteArray oldKey = QByteArray::fromHex(QByteArray::fromStdString(oldHex));
            const QByteArray newKey = QByteArray::fromHex(QByteArray::fromStdString(newHex));
            awaitFuture(repo->page(0), 60000);  // opened before the window starts
            say("start");
            const ReEncryptStats stats = awaitFuture(repo->reEncryptAll(newKey, oldKey), 600000);
            say("done " + std::to_string(stats.migrated));
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "history_crash_child: " << e.what() << std::endl;
        return 2;
    }
    std::cerr << "usage: history_crash_child insert|reencrypt|open" << std::endl;
    return 64;
}
