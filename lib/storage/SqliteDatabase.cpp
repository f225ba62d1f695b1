/*
 * Gives each open path one worker thread with a job queue, and hands callers futures for what they
 * queue. The object that callers hold only posts jobs; queue, connection and open failure live in
 * State, which the thread shares. Opening is itself a queued job, so statements may be queued at
 * once and meet either the connection or the open's exception. Dropping the last holder stops the
 * thread once its queue is empty.
 */
#include "storage/SqliteDatabase.h"

#include "core/Errors.h"

#include <QHash>
#include <QMutex>

namespace varnel {

namespace {
QMutex& openDatabasesMutex() {
    static QMutex m;
    return m;
}
// Weak entries let a database close while it is still listed; the mutex above guards each access.
QHash<QString, std::weak_ptr<SqliteDatabase>>& openDatabases() {
    static QHash<QString, std::weak_ptr<SqliteDatabase>> r;
    return r;
}
}  // namespace

SqliteDatabase::SqliteDatabase(QString path) : path_(std::move(path)), state_(std::make_shared<State>()) {
    state_->path = path_;
    // The thread holds State and not this, so the object can be destroyed while the loop runs.
    thread_ = std::thread([state = state_] { state->loop(); });
}

SqliteDatabase::~SqliteDatabase() {
    {
        // Set under the lock, so the change cannot fall between the worker's test of the condition
        // and its wait, where the wake-up would be lost.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the last holder let go inside a job: the loop ends by itself
    } else {
        thread_.join();  // the queued jobs run first
    }
}

QFuture<std::shared_ptr<SqliteDatabase>> SqliteDatabase::open(const QString& path, int version, Callbacks callbacks) {
    std::shared_ptr<SqliteDatabase> db;
    bool fresh = false;
    {
        QMutexLocker lock(&openDatabasesMutex());
        // An expired entry locks to null and is replaced below. The path is compared as written,
        // so two spellings of one file give two connections.
        db = openDatabases().value(path).lock();
        if (!db) {
            db.reset(new SqliteDatabase(path));
            openDatabases().insert(path, db);
            fresh = true;
        }
    }
    if (fresh) {
        // The open is the first job of the queue, so it runs before any
        // caller's statement.
        db->post([state = db->state_, version, callbacks] {
            try {
                auto connection = std::make_unique<SqlConnection>(state->path);
                // The version is stored in the file and rolls back with the rest, so a callback
                // that throws leaves neither a half-made schema nor a new version.
                connection->transaction([&] {
                    const int old = connection->userVersion();
                    if (old == 0) {
                        if (callbacks.onCreate) callbacks.onCreate(*connection);
                    } else if (old < version) {
                        if (callbacks.onUpgrade) callbacks.onUpgrade(*connection, old, version);
                    } else if (old > version) {
                        if (callbacks.onDowngrade) callbacks.onDowngrade(*connection, old, version);
                    }
                    // Opening a version 3 file with version 5 upgrades and stamps 5; a version 7
                    // file keeps 7.
                    if (old <= version) connection->setUserVersion(version);
                });
                if (callbacks.onOpen) callbacks.onOpen(*connection);
                state->open = std::move(connection);
            } catch (...) {
                // Kept for the life of State: connection() rethrows it to each job that asks.
                state->failure = std::current_exception();
            }
        });
    }
    // Every caller gets a future of its own (a QFuture keeps only one
    // continuation), answered after the open in queue order. The job holds
    // the database until the caller has it.
    return db->run([db](SqlConnection&) { return db; });
}

// A job must catch its own exceptions; one that escaped would leave the thread's function and end
// the program.
void SqliteDatabase::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
}

SqlConnection& SqliteDatabase::State::connection() {
    if (failure) std::rethrow_exception(failure);
    if (!open) throw StateError(QStringLiteral("database not open: ") + path);
    return *open;
}

void SqliteDatabase::State::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            // Reached with an empty queue only when stopping, so jobs still waiting run before the
            // loop ends.
            if (jobs.empty()) break;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
        // Frees the job's captures with the mutex unlocked: they may hold the last reference to
        // the database, whose destructor takes that mutex.
        job = nullptr;
    }
    open.reset();
}

QFuture<SqlRows> SqliteDatabase::query(const QString& sql, const QVariantList& args) {
    return run([sql, args](SqlConnection& c) { return c.query(sql, args); });
}
QFuture<int> SqliteDatabase::execute(const QString& sql, const QVariantList& args) {
    return run([sql, args](SqlConnection& c) { return c.execute(sql, args); });
}
QFuture<qint64> SqliteDatabase::insert(const QString& table, const ColumnMap& values, SqlConnection::Conflict conflict) {
    return run([table, values, conflict](SqlConnection& c) { return c.insert(table, values, conflict); });
}
QFuture<int> SqliteDatabase::update(const QString& table, const ColumnMap& values, const QString& where,
                                    const QVariantList& whereArgs) {
    return run([table, values, where, whereArgs](SqlConnection& c) { return c.update(table, values, where, whereArgs); });
}
QFuture<int> SqliteDatabase::remove(const QString& table, const QString& where, const QVariantList& whereArgs) {
    return run([table, where, whereArgs](SqlConnection& c) { return c.remove(table, where, whereArgs); });
}

}  // namespace varnel
