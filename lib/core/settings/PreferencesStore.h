#pragma once

#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace varnel {

// One stored preference: its type is kept on disk and on reading.
using PreferenceValue = std::variant<bool, qint64, double, QString, QStringList>;

// The key-value preferences store: typed values with an in-memory copy, so
// reads are synchronous. Every write rewrites the file "preferences.json" in
// the config folder through a temporary file (fsync, rename); a write that
// does not reach the disk leaves the in-memory copy as it was and reports
// false. A file that cannot be read as a preferences file is moved aside with
// a WARN line and the store starts empty; it is never overwritten.
//
// Main loop only. The futures it returns are already finished.
class PreferencesStore {
public:
    explicit PreferencesStore(const QString& filePath);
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

    // True when the value is on disk. A double that is not finite fails with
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
    void reload();

    // Test hook run before each file write with the key being written or
    // removed: returning false makes that write fail as a disk error would;
    // throwing makes the operation fail with that exception. Either way the
    // in-memory copy and the file stay as they were.
    using WriteHook = std::function<bool(const QString& key)>;
    void setWriteHookForTesting(WriteHook hook) { writeHook_ = std::move(hook); }

private:
    QFuture<bool> commit(const QString& key, std::optional<PreferenceValue> value);
    bool persist(const QHash<QString, PreferenceValue>& values, QString* error) const;
    void load();

    QString path_;
    QHash<QString, PreferenceValue> values_;
    WriteHook writeHook_;
};

}  // namespace varnel
