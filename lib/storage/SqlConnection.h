#pragma once

#include "storage/ColumnMap.h"

#include <QString>
#include <QVariantList>

struct sqlite3;

namespace varnel {

// One open SQLite connection, used synchronously by the thread that owns it
// (SqliteDatabase's worker). Values always travel as bound parameters; table
// and column names come from the caller's constants. Failures throw
// SqliteError.
class SqlConnection {
public:
    enum class Conflict { none, replace };
    // How long a statement waits for a lock another connection or program
    // holds before it fails with SQLITE_BUSY.
    static constexpr int kBusyTimeoutMs = 5000;

    explicit SqlConnection(const QString& path);  // opens or creates the file
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    SqlRows query(const QString& sql, const QVariantList& args = {});
    // Runs one statement; gives the number of rows it changed.
    int execute(const QString& sql, const QVariantList& args = {});
    qint64 insert(const QString& table, const ColumnMap& values, Conflict conflict = Conflict::none);
    int update(const QString& table, const ColumnMap& values, const QString& where, const QVariantList& whereArgs);
    // No condition deletes every row.
    int remove(const QString& table, const QString& where = QString(), const QVariantList& whereArgs = {});

    int userVersion();
    void setUserVersion(int version);

    // BEGIN … COMMIT around body; an exception rolls back and passes on.
    template <typename F>
    auto transaction(F&& body) -> decltype(body()) {
        execute(QStringLiteral("BEGIN"));
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                execute(QStringLiteral("COMMIT"));
            } else {
                auto result = body();
                execute(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    QString path() const { return path_; }

private:
    void rollbackQuietly();
    [[noreturn]] void fail(const QString& sql) const;

    sqlite3* db_ = nullptr;
    QString path_;
};

}  // namespace varnel
