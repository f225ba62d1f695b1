/*
 * Holds a choice as an index into a list of names but stores the name, so reordering the list does
 * not change what a stored value means.
 */
#include "dictation/StoredStyleController.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"

namespace varnel {

StoredStyleController::StoredStyleController(std::shared_ptr<PreferencesStore> prefs, QString key, QString tag,
                                             QStringList names, int fallback, int initial, QObject* parent)
    : QObject(parent),
      prefs_(std::move(prefs)),
      key_(std::move(key)),
      tag_(std::move(tag)),
      names_(std::move(names)),
      fallback_(fallback),
      current_(initial) {}

QFuture<void> StoredStyleController::load() {
    try {
        if (!prefs_) throw StateError(QStringLiteral("no preferences store for ") + key_);
        const std::optional<QString> stored = prefs_->getString(key_);
        if (stored) {
            const qsizetype i = names_.indexOf(*stored);
            // With names a, b, c a stored "b" gives index 1, while "z" gives -1, which is replaced
            // by the fallback.
            current_ = i >= 0 ? static_cast<int>(i) : fallback_;
        }
        AppLog::debugPrint(QLatin1Char('[') + tag_ + QStringLiteral("] loaded: ") + currentName());
        return readyFuture();
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }
}

namespace {
// The arguments are taken by value because the coroutine may outlive both the call and the
// controller while the write is pending.
CoTask writeChoice(std::shared_ptr<PreferencesStore> prefs, QString key, QString name, QString tag) {
    if (!prefs) throw StateError(QStringLiteral("no preferences store for ") + key);
    QFuture<bool> written = prefs->setString(key, name);
    const bool ok = co_await written;
    if (!ok) throw StateError(QStringLiteral("the preferences store refused ") + key);
    AppLog::debugPrint(QLatin1Char('[') + tag + QStringLiteral("] changed to: ") + name);
}
}  // namespace

QFuture<void> StoredStyleController::select(int index) {
    if (index == current_ || index < 0 || index >= names_.size()) return readyFuture();
    current_ = index;
    Q_EMIT changed();
    // The name is read after the signal, so if a listener has already selected again from
    // changed(), this write carries the newer name.
    return writeChoice(prefs_, key_, currentName(), tag_).future();
}

}  // namespace varnel
