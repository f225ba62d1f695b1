// A child process for the crash tests: writes through the real HistoryRepo
// with the machine key loaded and reports on standard output what has
// completed, until the test kills it.
//
//   history_crash_child insert      inserts records forever; "id <n>" after each insert completed
//   history_crash_child reencrypt   reads "<old hex> <new hex>" from stdin; "start", then reEncryptAll, then "done"
//   history_crash_child open        "ready", then opens the database (running any upgrade), then "opened"

#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/LinuxPaths.h"
#include "storage/HistoryRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

using namespace varnel;

namespace {
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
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
