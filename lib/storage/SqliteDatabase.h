#pragma once

#include "storage/SqlConnection.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace varnel {

// The database layer: one connection per file path, shared by everyone who
// opens that path, owned by a thread of its own that runs the jobs (each a
// statement or a whole transaction) one at a time in call order and answers
// with QFutures. The connection lives while any holder keeps the database.
//
// The open runs on that thread: reads user_version; 0 runs onCreate, a lower
// version onUpgrade(old, version), a higher one onDowngrade(old, version)
// (which keeps the file's version); then stamps the version. These steps run
// in one transaction. Then onOpen runs on every open. The first opener's
// callbacks run; later openers of the same path receive the same database
// without running theirs.
class SqliteDatabase {
public:
    struct Callbacks {
        std::function<void(SqlConnection&)> onCreate;
        std::function<void(SqlConnection&, int oldVersion, int newVersion)> onUpgrade;
        std::function<void(SqlConnection&, int oldVersion, int newVersion)> onDowngrade;
        std::function<void(SqlConnection&)> onOpen;
    };

    static QFuture<std::shared_ptr<SqliteDatabase>> open(const QString& path, int version, Callbacks callbacks);

    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    QString path() const { return path_; }

    // Runs job(connection) on the database's thread after every job queued
    // before it; the future carries its result or its exception.
    template <typename F>
    auto run(F job) -> QFuture<std::invoke_result_t<F, SqlConnection&>> {
        using T = std::invoke_result_t<F, SqlConnection&>;
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        QFuture<T> future = promise->future();
        post([state = state_, promise, job = std::move(job)]() mutable {
            try {
                SqlConnection& db = state->connection();
                if constexpr (std::is_void_v<T>) {
                    job(db);
                } else {
                    promise->addResult(job(db));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    QFuture<SqlRows> query(const QString& sql, const QVariantList& args = {});
    QFuture<int> execute(const QString& sql, const QVariantList& args = {});
    QFuture<qint64> insert(const QString& table, const ColumnMap& values,
                           SqlConnection::Conflict conflict = SqlConnection::Conflict::none);
    QFuture<int> update(const QString& table, const ColumnMap& values, const QString& where, const QVariantList& whereArgs);
    QFuture<int> remove(const QString& table, const QString& where = QString(), const QVariantList& whereArgs = {});

private:
    // What the database's thread works on; the thread holds it too, so it
    // outlives a database released from inside one of its own jobs.
    struct State {
        QString path;
        std::unique_ptr<SqlConnection> open;  // worker thread only
        std::exception_ptr failure;                 // set by a failed open (worker thread)
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
        // The open connection, or the open's failure rethrown (worker thread).
        SqlConnection& connection();
        void loop();
    };

    explicit SqliteDatabase(QString path);
    void post(std::function<void()> job);

    QString path_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace varnel
