#include "core/settings/PreferencesStore.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>

namespace varnel {

namespace {

const QString kTag = QStringLiteral("settings");

// Parses one stored value; none for a type the store does not keep.
std::optional<PreferenceValue> fromJson(const Json& j) {
    if (j.is_boolean()) return PreferenceValue(j.get<bool>());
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
            if (!item.is_string()) return std::nullopt;
            list << fromStd(item.get<std::string>());
        }
        return PreferenceValue(list);
    }
    return std::nullopt;
}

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

template <typename T>
std::optional<T> typed(const QHash<QString, PreferenceValue>& values, const QString& key) {
    auto it = values.constFind(key);
    if (it == values.constEnd()) return std::nullopt;
    if (const T* p = std::get_if<T>(&*it)) return *p;
    return std::nullopt;
}

}  // namespace

PreferencesStore::PreferencesStore(const QString& filePath) : path_(filePath) { load(); }

QString PreferencesStore::defaultFilePath() {
    return AppPaths::configDir() + QStringLiteral("/preferences.json");
}

std::shared_ptr<PreferencesStore> PreferencesStore::openDefault() {
    return std::make_shared<PreferencesStore>(defaultFilePath());
}

void PreferencesStore::reload() {
    values_.clear();
    load();
}

void PreferencesStore::load() {
    QFile file(path_);
    if (!file.exists()) return;

    QString reason;
    QHash<QString, PreferenceValue> loaded;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("unreadable: ") + file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
            if (!doc.is_object()) {
                reason = QStringLiteral("not a JSON object");
            } else {
                for (auto it = doc.begin(); it != doc.end(); ++it) {
                    auto value = fromJson(it.value());
                    if (!value) {
                        reason = QStringLiteral("unsupported value for key=") + fromStd(it.key());
                        break;
                    }
                    loaded.insert(fromStd(it.key()), *value);
                }
            }
        } catch (const std::exception& e) {
            reason = QStringLiteral("invalid JSON: ") + QString::fromUtf8(e.what());
        }
    }
    if (reason.isEmpty()) {
        values_ = std::move(loaded);
        return;
    }
    QString error;
    const QString aside = AtomicFile::moveAside(path_, &error);
    if (aside.isEmpty()) {
        AppLog::log(QStringLiteral("[Preferences] WARN damaged preferences file ") + path_ + QStringLiteral(" (") +
                        reason + QStringLiteral(") could not be moved aside; starting empty"),
                    kTag, error, QString(), kLogWarn);
    } else {
        AppLog::log(QStringLiteral("[Preferences] WARN damaged preferences file moved aside: ") + aside +
                        QStringLiteral(" (") + reason + QStringLiteral("); starting empty"),
                    kTag, QString(), QString(), kLogWarn);
    }
}

QStringList PreferencesStore::keys() const {
    QStringList k = values_.keys();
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
    if (const double* d = std::get_if<double>(&value)) return setDouble(key, *d);
    return commit(key, value);
}
QFuture<bool> PreferencesStore::remove(const QString& key) {
    if (!values_.contains(key)) return readyFuture(true);
    return commit(key, std::nullopt);
}

QFuture<bool> PreferencesStore::commit(const QString& key, std::optional<PreferenceValue> value) {
    QHash<QString, PreferenceValue> next = values_;
    if (value) next.insert(key, *value);
    else next.remove(key);

    QString error;
    bool ok = false;
    try {
        ok = (!writeHook_ || writeHook_(key)) ? persist(next, &error) : false;
        if (!ok && error.isEmpty()) error = QStringLiteral("write refused");
    } catch (...) {
        return failedFuture<bool>(std::current_exception());
    }
    if (!ok) {
        AppLog::log(QStringLiteral("[Preferences] ERROR failed to write key=") + key + QStringLiteral(" to ") + path_,
                    kTag, error, QString(), kLogError);
        return readyFuture(false);
    }
    values_ = std::move(next);
    return readyFuture(true);
}

bool PreferencesStore::persist(const QHash<QString, PreferenceValue>& values, QString* error) const {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!AppPaths::ensureDir(folder, 0700)) {
        *error = QStringLiteral("cannot create folder ") + folder;
        return false;
    }
    Json doc = Json::object();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) doc[toStd(it.key())] = toJson(it.value());
    const std::string text = doc.dump(2) + "\n";
    return AtomicFile::write(path_, QByteArray(text.data(), static_cast<qsizetype>(text.size())), 0600, error);
}

}  // namespace varnel
