#pragma once

#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>

class QObject;

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace varnel {

class WorkerPort;

// One stored preference: its type is kept on disk and on reading.
using PreferenceValue = std::variant<bool, qint64, double, QString, QStringList>;

// The key-value preferences store: typed values with an in-memory copy, so
// reads are synchronous. A change goes into memory at once; the file
// "preferences.json" in the config folder is rewritten on a worker thread
// (through a temporary file: fsync, rename), so the main loop never waits for
// the disk. Changes that arrive while a write runs are coalesced into the next
// one: at most one write is in flight and the latest state is always written
// last. flush() (also run by flushAll() on every exit path and by the
// destructor) writes what is pending before it returns. A kill -9 loses at
// most the changes since the last write began, never the file.
//
// A write the disk refuses is logged as an ERROR and retried with the next
// change, after a back-off (0.5 s, doubling up to 30 s) while the program
// runs, and at flush; the file keeps the last complete state. A file that is
// not a JSON object is moved aside with a WARN line and the store starts
// empty; it is never overwritten. A single value of a type the store does not
// keep (null, an object, ...) is skipped with a WARN line and written back
// unchanged.
//
// Main loop only. The futures it returns are already finished: true when the
// change is taken (in memory and queued for the disk).
class PreferencesStore {
public:
    explicit PreferencesStore(const QString& filePath);
    ~PreferencesStore();
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;
    // The store over "<config dir>/preferences.json".
    static std::shared_ptr<PreferencesStore> openDefault();
    static QString defaultFilePath();

    const QString& filePath() const { return path_; }
    bool contains(const QString& key) const { return values_.contains(key); }
    QStringList keys() const;
    std::optional<PreferenceValue> value(const QString& key) const;

    // Absent keys and values of another type read as none.
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    // True when the change is taken. A double that is not finite fails with
    // ArgumentError (JSON cannot hold it).
    QFuture<bool> setBool(const QString& key, bool value);
    QFuture<bool> setInt(const QString& key, qint64 value);
    QFuture<bool> setDouble(const QString& key, double value);
    QFuture<bool> setString(const QString& key, const QString& value);
    QFuture<bool> setStringList(const QString& key, const QStringList& value);
    QFuture<bool> setValue(const QString& key, const PreferenceValue& value);
    // True when the key is absent afterwards (also when it was never there).
    QFuture<bool> remove(const QString& key);

    // Reloads the file (tests: a second store instance over the same file).
    // Pending changes are written first.
    void reload();

    // Writes pending changes now and waits for them (at most timeoutMs for a
    // write already running on the worker). True when the file holds the
    // state of memory afterwards.
    bool flush(int timeoutMs = 2000);
    // flush() of every live store (exit paths, signal handling).
    static void flushAll();
    // Whole-file writes done so far (benchmarks, tests).
    int writesForTesting() const { return writes_; }

    // Test hook run before each change with the key being written or
    // removed: returning false makes that change fail as a refused write
    // would; throwing makes the operation fail with that exception. Either
    // way the in-memory copy and the file stay as they were.
    using WriteHook = std::function<bool(const QString& key)>;
    void setWriteHookForTesting(WriteHook hook) { writeHook_ = std::move(hook); }

private:
    QFuture<bool> commit(const QString& key, std::optional<PreferenceValue> value);
    QByteArray serialize() const;
    void scheduleWrite();
    void startWrite();
    void writeFinished(quint64 generation, const QString& error);
    void load();

    QString path_;
    QHash<QString, PreferenceValue> values_;
    // Values of a type the store does not keep, as read (JSON text by key).
    QHash<QString, QByteArray> kept_;
    WriteHook writeHook_;

    // The writer: a worker thread (WorkerPort) started on the first change.
    std::unique_ptr<WorkerPort> writer_;
    std::unique_ptr<QObject> context_;  // owns the watchers of writes in flight
    bool dirty_ = false;                // memory holds changes not yet sent
    bool scheduled_ = false;            // a write starts on the next loop turn
    bool inFlight_ = false;
    quint64 generation_ = 0;            // of the write in flight
    static constexpr int kFirstRetryDelayMs = 500;
    static constexpr int kMaxRetryDelayMs = 30000;
    int retryDelayMs_ = kFirstRetryDelayMs;  // after a failed write
    bool retryPending_ = false;
    int writes_ = 0;
};

}  // namespace varnel
