#pragma once

#include "core/Json.h"
#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "storage/HistoryDatabase.h"
#include "storage/ReEncryptStats.h"
#include "storage/TermReplacement.h"

#include <QByteArray>
#include <QFuture>
#include <QList>

#include <memory>

namespace varnel {

class AppPathsPort;
class EncryptionService;
class SecurityAuditLog;
class SqlConnection;

// The term_replacements table of transcriptions.db. With a key loaded the
// pattern and the replacement are stored sealed (encrypted = 1); a pair
// that does not seal whole is stored plain at 0 and sealed by the next
// start's migration. Lines "[TermRepo] …" go to AppLog (tag "security"),
// "[term_repo] …" are console lines; neither carries the user's terms.
class TermRepo : public std::enable_shared_from_this<TermRepo> {
public:
    explicit TermRepo(std::shared_ptr<AppPathsPort> paths);

    void setEncryption(std::shared_ptr<EncryptionService> encryption);
    void setAuditLog(std::shared_ptr<SecurityAuditLog> audit) { audit_ = std::move(audit); }
    bool isEncryptionReady() const;

    QFuture<QList<TermReplacement>> all();
    QFuture<qint64> add(const QString& pattern, const QString& replacement);
    QFuture<void> remove(qint64 id);
    QFuture<int> count();
    QFuture<void> migratePlaintextToEncrypted();
    QFuture<ReEncryptStats> reEncryptAll(QByteArray newKey, QByteArray oldKey);

    static void createTermTable(SqlConnection& db);
    static QString tableName() { return QStringLiteral("term_replacements"); }

private:
    void audit(const OrderedJson& details);

    HistoryDatabase database_;
    std::shared_ptr<EncryptionService> encryption_;
    std::shared_ptr<SecurityAuditLog> audit_;
};

}  // namespace varnel
