/*
 * Runs SQL text with bound values on one SQLite handle and copies the result rows into Qt values.
 * The statement helpers build their SQL and pass through query, which prepares, binds, steps and
 * finalizes, so nothing stays prepared between calls. Row counts and row ids are read from the
 * handle right after the statement, before another one can change them. A failing step goes
 * through fail, which takes the message from the handle.
 */
#include "storage/SqlConnection.h"

#include "storage/SqliteError.h"

#include <sqlite3.h>

namespace varnel {

namespace {
// Finalizes the statement on every way out of query, exceptions included; finalizing null does
// nothing.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};
}  // namespace

SqlConnection::SqlConnection(const QString& path) : path_(path) {
    const QByteArray file = path.toUtf8();
    // NOMUTEX leaves out SQLite's own locking of the handle, so two threads must not use this
    // connection at the same time.
    const int rc = sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite gives a handle even for most failed opens, and it must be closed here because the
        // destructor does not run when a constructor throws. The message is read first, as it
        // belongs to the handle.
        const QString message = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(message + QStringLiteral(" (") + path + QStringLiteral(")"), rc);
    }
    // From here on codes are the detailed ones: a broken UNIQUE constraint gives 2067, not 19. The
    // low byte still holds the general code (2067 & 255 = 19).
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

SqlConnection::~SqlConnection() { sqlite3_close(db_); }

// Call it straight after the failing call, since the next call on the handle replaces the message
// and code.
void SqlConnection::fail(const QString& sql) const {
    throw SqliteError(QString::fromUtf8(sqlite3_errmsg(db_)), sqlite3_extended_errcode(db_), sql);
}

SqlRows SqlConnection::query(const QString& sql, const QVariantList& args) {
    const QByteArray text = sql.toUtf8();
    Statement s;
    // With no tail pointer given, only the first statement of the text is compiled and run.
    if (sqlite3_prepare_v2(db_, text.constData(), static_cast<int>(text.size()), &s.stmt, nullptr) != SQLITE_OK) fail(sql);
    if (!s.stmt) return {};  // an empty statement
    // SQLite takes an unbound parameter as NULL without complaint, so a missing value would
    // otherwise go unnoticed.
    if (sqlite3_bind_parameter_count(s.stmt) != args.size()) {
        throw SqliteError(QStringLiteral("bound ") + QString::number(args.size()) + QStringLiteral(" values for ") +
                              QString::number(sqlite3_bind_parameter_count(s.stmt)) + QStringLiteral(" parameters"),
                          SQLITE_RANGE, sql);
    }
    // SQLite counts parameters from 1: args[0] is bound to parameter 1.
    for (int i = 0; i < args.size(); ++i) {
        const QVariant& v = args[i];
        int rc = SQLITE_OK;
        if (v.isNull()) {
            rc = sqlite3_bind_null(s.stmt, i + 1);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                rc = sqlite3_bind_int64(s.stmt, i + 1, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(s.stmt, i + 1, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                // TRANSIENT makes SQLite take its own copy; b is gone before the statement is
                // stepped.
                rc = sqlite3_bind_blob64(s.stmt, i + 1, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
                break;
            }
            // Strings come here, and so does any type not listed above, in the form
            // QVariant::toString gives it.
            default: {
                const QByteArray t = v.toString().toUtf8();
                rc = sqlite3_bind_text64(s.stmt, i + 1, t.constData(), static_cast<sqlite3_uint64>(t.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            }
            }
        }
        if (rc != SQLITE_OK) fail(sql);
    }
    SqlRows rows;
    const int columns = sqlite3_column_count(s.stmt);
    for (;;) {
        const int rc = sqlite3_step(s.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(sql);
        ColumnMap row;
        for (int c = 0; c < columns; ++c) {
            const QString name = QString::fromUtf8(sqlite3_column_name(s.stmt, c));
            // The type belongs to this row's value, not to the column: SQLite may hold an integer
            // in one row and text in the next.
            switch (sqlite3_column_type(s.stmt, c)) {
            case SQLITE_INTEGER:
                row.set(name, QVariant::fromValue<qlonglong>(sqlite3_column_int64(s.stmt, c)));
                break;
            case SQLITE_FLOAT:
                row.set(name, sqlite3_column_double(s.stmt, c));
                break;
            case SQLITE_TEXT:
                row.set(name, QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, c)),
                                                sqlite3_column_bytes(s.stmt, c)));
                break;
            case SQLITE_BLOB:
                // The bytes belong to SQLite only until the next step, so they are copied.
                row.set(name, QByteArray(static_cast<const char*>(sqlite3_column_blob(s.stmt, c)), sqlite3_column_bytes(s.stmt, c)));
                break;
            default:
                // A NULL still gets its entry, so the row keeps the column's name.
                row.set(name, QVariant());
            }
        }
        rows.append(row);
    }
    return rows;
}

int SqlConnection::execute(const QString& sql, const QVariantList& args) {
    query(sql, args);
    return sqlite3_changes(db_);
}

qint64 SqlConnection::insert(const QString& table, const ColumnMap& values, Conflict conflict) {
    QStringList marks;
    for (int i = 0; i < values.size(); ++i) marks << QStringLiteral("?");
    // REPLACE deletes the rows that conflict before inserting, so columns absent from values fall
    // back to their defaults.
    const QString verb = conflict == Conflict::replace ? QStringLiteral("INSERT OR REPLACE INTO ") : QStringLiteral("INSERT INTO ");
    // Columns a and b give "INSERT INTO t (a, b) VALUES (?, ?)". SQLite does not accept an empty
    // column list, hence DEFAULT VALUES.
    const QString sql = values.isEmpty() ? verb + table + QStringLiteral(" DEFAULT VALUES")
                                         : verb + table + QStringLiteral(" (") + values.names().join(QStringLiteral(", ")) +
                                               QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
    query(sql, values.values());
    return sqlite3_last_insert_rowid(db_);
}

int SqlConnection::update(const QString& table, const ColumnMap& values, const QString& where, const QVariantList& whereArgs) {
    QStringList sets;
    for (const QString& name : values.names()) sets << name + QStringLiteral(" = ?");
    QString sql = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "));
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
    // The marks of SET stand before those of WHERE, so the new values are bound first: a = 5 where
    // id = 7 binds 5, then 7. An empty condition updates every row.
    return execute(sql, values.values() + whereArgs);
}

int SqlConnection::remove(const QString& table, const QString& where, const QVariantList& whereArgs) {
    QString sql = QStringLiteral("DELETE FROM ") + table;
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
    return execute(sql, whereArgs);
}

int SqlConnection::userVersion() {
    const SqlRows rows = query(QStringLiteral("PRAGMA user_version"));
    // SQLite reports 0 for a file whose version was never set.
    return rows.isEmpty() ? 0 : rows.first().entries().first().second.toInt();
}

void SqlConnection::setUserVersion(int version) {
    // PRAGMA takes no bound parameters; the value is an integer of the code.
    execute(QStringLiteral("PRAGMA user_version = ") + QString::number(version));
}

void SqlConnection::rollbackQuietly() {
    // SQLite ends the transaction itself after some errors, and autocommit is then on again. The
    // result of ROLLBACK is ignored so that the caller's first exception is the one that passes
    // on.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace varnel
