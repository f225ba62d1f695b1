/*
 * Holds typed preferences in memory and mirrors them to one JSON file. A setter passes through
 * commit(), which changes the map, marks the store dirty and queues a zero-delay timer;
 * startWrite() then sends a full snapshot to the worker, and writeFinished() either sends what
 * changed meanwhile or arranges a retry. The flags dirty_, scheduled_ and inFlight_ and the number
 * generation_ tie these steps together, and keep results of a closed writer from being taken for
 * current ones. flush() bypasses the timer and writes on the calling thread. A process-wide set of
 * open stores lets a new store, or flushAll(), make the others write first.
 */
#include "core/settings/PreferencesStore.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/AtomicFile.h"
#include "core/WorkerPort.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>

namespace varnel {

namespace {

const QString kPreferencesLogTag = QStringLiteral("settings");

// Parses one stored value; none for a type the store does not keep.
std::optional<PreferenceValue> fromJson(const Json& j) {
    if (j.is_boolean()) return PreferenceValue(j.get<bool>());
    // Must come before the is_number_integer() test, which is also true for unsigned numbers. A
    // value above the qint64 maximum, such as 9223372036854775808, would turn negative in the
    // cast, so it counts as unsupported and load() keeps its raw text instead.
    if (j.is_number_unsigned()) {
        if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return PreferenceValue(static_cast<qint64>(j.get<std::uint64_t>()));
    }
    if (j.is_number_integer()) return PreferenceValue(static_cast<qint64>(j.get<std::int64_t>()));
    if (j.is_number_float()) return PreferenceValue(j.get<double>());
    if (j.is_string()) return PreferenceValue(fromStd(j.get<std::string>()));
    if (j.is_array()) {
        QStringList list;
        for (const auto& item : j) {
            // One item that is not a string rejects the whole array: ["a", 1] gives none, not a
            // list holding just "a". An empty array gives an empty list.
            if (!item.is_string()) return std::nullopt;
            list << fromStd(item.get<std::string>());
        }
        return PreferenceValue(list);
    }
    return std::nullopt;
}

// The inverse of fromJson(). The alternative held by the variant picks the JSON type, so a value
// comes back with the type it was set with: the double 3.0 is written as 3.0, not 3, and is read
// as a double again.
Json toJson(const PreferenceValue& v) {
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, QString>) {
                return toStd(x);
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json a = Json::array();
                for (const auto& s : x) a.push_back(toStd(s));
                return a;
            } else if constexpr (std::is_same_v<T, qint64>) {
                return static_cast<std::int64_t>(x);
            } else {
                return x;
            }
        },
        v);
}

// Looks a key up and demands the exact type T, with no conversion: a stored integer 3 read as
// double gives none, just as an absent key does.
template <typename T>
std::optional<T> typed(const QHash<QString, PreferenceValue>& values, const QString& key) {
    auto it = values.constFind(key);
    if (it == values.constEnd()) return std::nullopt;
    if (const T* p = std::get_if<T>(&*it)) return *p;
    return std::nullopt;
}

// Never destroyed: stores held by other statics unregister during static
// destruction, after a function-local static of this file could be gone.
std::mutex& openStoresMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<PreferencesStore*>& openStores() {
    static auto* stores = new std::set<PreferencesStore*>;
    return *stores;
}

// The whole-file write, on the worker or (flush) on the calling thread.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!AppPaths::ensureDir(folder, 0700)) {
        *error = QStringLiteral("cannot create folder ") + folder;
        return false;
    }
    return AtomicFile::write(path, bytes, 0600, error);
}

// Runs on the worker thread and touches no store member: path and bytes arrive in the message, so
// the main loop may go on changing the store. Messages are handled one after another until
// receive() yields none. The ackId sent back ties the answer to its request.
void writerBody(WorkerContext& context) {
    while (auto message = context.receive()) {
        QString error;
        if (writeFile(message->value(QStringLiteral("path")).toString(), message->value(QStringLiteral("bytes")).toByteArray(),
                      &error)) {
            context.ack(message->value(QStringLiteral("ackId")));
        } else {
            // An empty error text is replaced, so a failed write still reports something to log.
            context.ackError(message->value(QStringLiteral("ackId")), error.isEmpty() ? QStringLiteral("write failed") : error);
        }
    }
}

}  // namespace

PreferencesStore::PreferencesStore(const QString& filePath) : path_(filePath), context_(std::make_unique<QObject>()) {
    // Held until this store is registered, so opening a store cannot overlap with flushAll() or
    // with another registration. flush() and load() run under this lock and therefore must not
    // take it themselves: std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(openStoresMutex());
    // Another store of this process over the same file writes what it holds
    // first, so this one opens on the latest state.
    for (PreferencesStore* other : openStores()) {
        if (other->path_ == path_) other->flush();
    }
    load();
    openStores().insert(this);
}

PreferencesStore::~PreferencesStore() {
    {
        // Unregistering comes before the last flush, so flushAll() and newly opened stores can no
        // longer reach an object being torn down. The lock is released before the disk work
        // starts.
        std::lock_guard<std::mutex> lock(openStoresMutex());
        openStores().erase(this);
    }
    flush();
    // Pending timers use this object as their context as well, so destroying it also cancels a
    // queued write or retry whose lambda holds this.
    context_.reset();  // watchers of a closed writer go with it
    writer_.reset();
}

void PreferencesStore::flushAll() {
    std::lock_guard<std::mutex> lock(openStoresMutex());
    for (PreferencesStore* store : openStores()) store->flush();
}

QString PreferencesStore::defaultFilePath() {
    return AppPaths::configDir() + QStringLiteral("/preferences.json");
}

std::shared_ptr<PreferencesStore> PreferencesStore::openDefault() {
    return std::make_shared<PreferencesStore>(defaultFilePath());
}

void PreferencesStore::reload() {
    flush();
    // Cleared up front because load() leaves both maps alone when the file is absent or damaged;
    // without this the old values would survive the reload.
    values_.clear();
    kept_.clear();
    load();
}

void PreferencesStore::load() {
    QFile file(path_);
    // A missing file is the normal first start: nothing is logged and the maps keep what they had,
    // which is empty for a new store.
    if (!file.exists()) return;

    QString reason;
    // The file is read into local maps that replace the members only when the whole document went
    // through, so a failure midway leaves no half-loaded state.
    QHash<QString, PreferenceValue> loaded;
    QHash<QString, QByteArray> keptRaw;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("unreadable: ") + file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            // Throws on malformed text, including a file of zero bytes; the catch below turns that
            // into a reason, and the file is then moved aside like any other damaged one.
            const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
            if (!doc.is_object()) {
                reason = QStringLiteral("not a JSON object");
            } else {
                // One value of a type the store does not keep costs only
                // that key; it is written back as it was.
                for (auto it = doc.begin(); it != doc.end(); ++it) {
                    auto value = fromJson(it.value());
                    if (!value) {
                        const std::string raw = it.value().dump();
                        AppLog::log(QStringLiteral("[Preferences] WARN skipping key=") + fromStd(it.key()) +
                                        QStringLiteral(": unsupported value ") + fromStd(raw).left(80),
                                    kPreferencesLogTag, QString(), QString(), kLogWarn);
                        // Stored as JSON text rather than as a value, so getters and keys() do not
                        // see it, while serialize() can still put it back.
                        keptRaw.insert(fromStd(it.key()), QByteArray::fromStdString(raw));
                        continue;
                    }
                    loaded.insert(fromStd(it.key()), *value);
                }
            }
        } catch (const std::exception& e) {
            reason = QStringLiteral("invalid JSON: ") + QString::fromUtf8(e.what());
        }
    }
    // An empty reason is the success signal; each failure above sets a text. Past this point the
    // file could not be used, and it is renamed so that later writes go to a fresh file.
    if (reason.isEmpty()) {
        values_ = std::move(loaded);
        kept_ = std::move(keptRaw);
        return;
    }
    QString error;
    const QString aside = AtomicFile::moveAside(path_, &error);
    if (aside.isEmpty()) {
        AppLog::log(QStringLiteral("[Preferences] WARN damaged preferences file ") + path_ + QStringLiteral(" (") +
                        reason + QStringLiteral(") could not be moved aside; starting empty"),
                    kPreferencesLogTag, error, QString(), kLogWarn);
    } else {
        AppLog::log(QStringLiteral("[Preferences] WARN damaged preferences file moved aside: ") + aside +
                        QStringLiteral(" (") + reason + QStringLiteral("); starting empty"),
                    kPreferencesLogTag, QString(), QString(), kLogWarn);
    }
}

QStringList PreferencesStore::keys() const {
    QStringList k = values_.keys();
    // QHash has no stable order, so sorting is what gives callers the same list for the same keys.
    std::sort(k.begin(), k.end());
    return k;
}

std::optional<PreferenceValue> PreferencesStore::value(const QString& key) const {
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const { return typed<bool>(values_, key); }
std::optional<qint64> PreferencesStore::getInt(const QString& key) const { return typed<qint64>(values_, key); }
std::optional<double> PreferencesStore::getDouble(const QString& key) const { return typed<double>(values_, key); }
std::optional<QString> PreferencesStore::getString(const QString& key) const { return typed<QString>(values_, key); }
std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
    return typed<QStringList>(values_, key);
}

QFuture<bool> PreferencesStore::setBool(const QString& key, bool value) { return commit(key, PreferenceValue(value)); }
QFuture<bool> PreferencesStore::setInt(const QString& key, qint64 value) { return commit(key, PreferenceValue(value)); }
QFuture<bool> PreferencesStore::setDouble(const QString& key, double value) {
    // Checked before commit(), so a NaN or infinity changes neither the memory copy nor the dirty
    // flag.
    if (!std::isfinite(value)) {
        return failedFuture<bool>(std::make_exception_ptr(
            ArgumentError(QStringLiteral("preference ") + key + QStringLiteral(": value is not a finite number"))));
    }
    return commit(key, PreferenceValue(value));
}
QFuture<bool> PreferencesStore::setString(const QString& key, const QString& value) {
    return commit(key, PreferenceValue(value));
}
QFuture<bool> PreferencesStore::setStringList(const QString& key, const QStringList& value) {
    return commit(key, PreferenceValue(value));
}
QFuture<bool> PreferencesStore::setValue(const QString& key, const PreferenceValue& value) {
    // Doubles are routed through setDouble() so that this generic setter cannot get around the
    // finite check.
    if (const double* d = std::get_if<double>(&value)) return setDouble(key, *d);
    return commit(key, value);
}
QFuture<bool> PreferencesStore::remove(const QString& key) {
    // Removing an absent key succeeds without marking the store dirty, and so causes no write.
    if (!values_.contains(key)) return readyFuture(true);
    return commit(key, std::nullopt);
}

// The single path for changes: a value sets the key, none removes it. The result is known before
// any disk work starts, so true means the change was accepted, while a later write error shows up
// only in the log and in the retries.
QFuture<bool> PreferencesStore::commit(const QString& key, std::optional<PreferenceValue> value) {
    try {
        // Asked before any member changes, so a refusal or an exception leaves memory, file and
        // dirty flag as they were.
        if (writeHook_ && !writeHook_(key)) {
            AppLog::log(QStringLiteral("[Preferences] ERROR failed to write key=") + key + QStringLiteral(" to ") + path_,
                        kPreferencesLogTag, QStringLiteral("write refused"), QString(), kLogError);
            return readyFuture(false);
        }
    } catch (...) {
        return failedFuture<bool>(std::current_exception());
    }
    if (value) values_.insert(key, *value);
    else values_.remove(key);
    // serialize() writes kept_ after values_, so a leftover raw entry would overwrite the value
    // just set under the same key.
    kept_.remove(key);
    dirty_ = true;
    scheduleWrite();
    return readyFuture(true);
}

// Builds the complete document each time, not a delta. The two maps share no key, because load()
// puts each key in one of them and commit() clears the raw entry. Raw texts came from dump(), so
// they parse again here.
QByteArray PreferencesStore::serialize() const {
    Json doc = Json::object();
    for (auto it = values_.constBegin(); it != values_.constEnd(); ++it) doc[toStd(it.key())] = toJson(it.value());
    for (auto it = kept_.constBegin(); it != kept_.constEnd(); ++it) {
        doc[toStd(it.key())] = Json::parse(it.value().constData(), it.value().constData() + it.value().size());
    }
    const std::string text = doc.dump(2) + "\n";
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

void PreferencesStore::scheduleWrite() {
    // Changes made in the same turn of the loop share one write.
    if (scheduled_ || inFlight_) return;
    scheduled_ = true;
    QTimer::singleShot(0, context_.get(), [this] {
        // flush() may have cleared the flag and written everything while this timer was still
        // queued. The late call is harmless, because startWrite() returns when nothing is dirty.
        scheduled_ = false;
        startWrite();
    });
}

void PreferencesStore::startWrite() {
    if (inFlight_ || !dirty_) return;
    if (!writer_) writer_ = WorkerPort::spawn(QStringLiteral("preferences-writer"), &writerBody);
    // Cleared when the snapshot is taken, not when the write ends: a change that arrives during
    // the write sets it again, and writeFinished() can tell that another write is needed.
    dirty_ = false;
    inFlight_ = true;
    // The number travels with the watcher, so a result can be matched with the write it belongs
    // to.
    const quint64 generation = ++generation_;
    const QFuture<QVariantMap> written = writer_->request(
        QVariantMap{{QStringLiteral("cmd"), QStringLiteral("write")}, {QStringLiteral("path"), path_}, {QStringLiteral("bytes"), serialize()}});
    auto* watcher = new QFutureWatcher<QVariantMap>(context_.get());
    // Connected before setFuture() below, so a write that finishes very quickly cannot be missed.
    QObject::connect(watcher, &QFutureWatcherBase::finished, context_.get(), [this, watcher, generation] {
        watcher->deleteLater();
        QString error;
        try {
            // The future has finished by now, so this does not block; it is called because it
            // rethrows an exception stored in the future, which is how a failed write shows
            // itself.
            watcher->future().waitForFinished();
        } catch (const std::exception& e) {
            error = errorText(e);
        }
        writeFinished(generation, error);
    });
    watcher->setFuture(written);
}

void PreferencesStore::writeFinished(quint64 generation, const QString& error) {
    // flush() raises generation_ and clears inFlight_, so a late result from the writer it closed
    // must not touch the flags of newer work.
    if (generation != generation_ || !inFlight_) return;  // flush() took over
    inFlight_ = false;
    ++writes_;
    if (!error.isEmpty()) {
        // What was sent is still not on disk: the store stays dirty, so the
        // next change, the retry below and flush() all write it.
        dirty_ = true;
        AppLog::log(QStringLiteral("[Preferences] ERROR failed to write ") + path_ +
                        QStringLiteral("; the file keeps its last state, retrying in ") + QString::number(retryDelayMs_) +
                        QStringLiteral("ms, with the next change and at exit"),
                    kPreferencesLogTag, error, QString(), kLogError);
        // At most one retry timer exists. A change can start its own write meanwhile, and if that
        // fails too, the delay still doubles but no second timer is added.
        if (!retryPending_) {
            retryPending_ = true;
            QTimer::singleShot(retryDelayMs_, context_.get(), [this] {
                retryPending_ = false;
                startWrite();
            });
        }
        // Successive failures wait 500, 1000, 2000, 4000, 8000 and 16000 ms, then 30000, as 32000
        // is cut to the maximum. A success resets the sequence.
        retryDelayMs_ = std::min(retryDelayMs_ * 2, kMaxRetryDelayMs);
        return;
    }
    retryDelayMs_ = kFirstRetryDelayMs;
    // Sends whatever changed while the last write ran; returns at once if nothing did.
    startWrite();
}

// Writes the current state on the calling thread, without needing the event loop. This happens
// even when only a write in flight was pending, because that write's outcome is never looked at
// here.
bool PreferencesStore::flush(int timeoutMs) {
    if (!dirty_ && !inFlight_) return true;
    if (writer_) {
        // The write in flight lands first, so nothing older can follow ours.
        writer_->close();
        if (!writer_->join(timeoutMs)) {
            AppLog::log(QStringLiteral("[Preferences] ERROR the write in flight did not finish in ") + QString::number(timeoutMs) +
                            QStringLiteral("ms; writing ") + path_ + QStringLiteral(" anyway"),
                        kPreferencesLogTag, QString(), QString(), kLogError);
        }
        // A closed writer takes no more work; leaving the pointer null makes startWrite() spawn a
        // new one at the next change.
        writer_.reset();
    }
    ++generation_;  // the watcher of the closed writer is ignored
    inFlight_ = false;
    scheduled_ = false;
    QString error;
    const bool ok = writeFile(path_, serialize(), &error);
    ++writes_;
    if (!ok) {
        // Needed when only a write in flight was pending: dirty_ was already false then, and
        // without this a later flush() would report success with nothing saved.
        dirty_ = true;
        AppLog::log(QStringLiteral("[Preferences] ERROR failed to write ") + path_, kPreferencesLogTag, error, QString(), kLogError);
        return false;
    }
    dirty_ = false;
    retryDelayMs_ = kFirstRetryDelayMs;
    return true;
}

}  // namespace varnel
