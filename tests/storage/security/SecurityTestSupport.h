/*
 * Helpers for the security tests: a keyring whose failures can be switched on, and readers that
 * turn a daily audit file back into parsed events. The keyring hands its calls to a real file
 * keyring unless a switch stops them, so a test can still look at the stored items on disk.
 */
#pragma once

#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Json.h"
#include "platform/linux/FileKeyring.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace varnel::test {

// The real file keyring with switches for the failures a secret store can
// have: not available, or refusing writes for some accounts.
class SwitchableKeyring : public KeyringPort {
public:
    SwitchableKeyring() : inner_(std::make_shared<FileKeyring>()) {}
    bool available = true;
    // Left empty, it refuses nothing.
    std::function<bool(const QString& account)> refuseWrite;
    QStringList writes;  // accounts written, in order

    QFuture<bool> isAvailable() override {
        if (!available) return readyFuture(false);
        return inner_->isAvailable();
    }
    // Reading ignores the available switch, which changes only the answer of isAvailable().
    QFuture<std::optional<QString>> read(const QString& account) override { return inner_->read(account); }
    QFuture<void> write(const QString& account, const QString& secret) override {
        // Noted before the refusal check, so refused attempts are in the list as well.
        writes << account;
        if (refuseWrite && refuseWrite(account)) {
            // The error arrives through the future, not as a throw from write() itself, and the
            // file keyring is never asked.
            return failedFuture<void>(std::make_exception_ptr(KeyringError(QStringLiteral("store refused"))));
        }
        return inner_->write(account, secret);
    }
    FileKeyring& files() { return *inner_; }

private:
    std::shared_ptr<FileKeyring> inner_;
};

// The audit events of today's file, parsed.
inline std::vector<Json> auditEvents(const SecurityAuditLog& log, const QDate& day = QDate::currentDate()) {
    std::vector<Json> events;
    const QString text = readTextFile(log.fileForDate(day));
    // Each line ends with a line feed, so a plain split would leave an empty last part that is not
    // valid JSON.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        events.push_back(Json::parse(line.toStdString()));
    }
    return events;
}

inline std::vector<Json> auditEventsNamed(const SecurityAuditLog& log, const std::string& event) {
    std::vector<Json> out;
    for (const Json& e : auditEvents(log)) {
        // Events without details have no such key, so its presence is checked before the const
        // lookup.
        if (e.contains("details") && e["details"].value("event", "") == event) out.push_back(e);
    }
    return out;
}

inline QString keyringItemPath(const QString& account = EncryptionService::keyringAccount()) {
    return FileKeyring().itemPath(account);
}

}  // namespace varnel::test
