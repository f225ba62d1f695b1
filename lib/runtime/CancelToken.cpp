/*
 * Sets a flag and then calls the registered listeners through one shared guard, which late
 * registrations use too.
 */
#include "runtime/CancelToken.h"

#include "core/AppLog.h"
#include "core/Errors.h"

namespace varnel {

void CancelToken::run(const Listener& listener) const {
    try {
        listener();
    } catch (...) {
        AppLog::log(QStringLiteral("[CancelToken] onCancel callback failed: ") + currentErrorText(),
                    QStringLiteral("runtime"));
    }
}

void CancelToken::cancel() {
    if (cancelled_) return;
    // Set before the pass, so a listener that calls cancel() again returns at once.
    cancelled_ = true;
    // A listener removed during the pass still runs from this copy.
    const QList<Entry> pass = listeners_;
    for (const Entry& e : pass) run(e.listener);
    listeners_.clear();
}

int CancelToken::addOnCancel(Listener listener) {
    if (cancelled_) {
        run(listener);
        // Ids start at 1, so 0 matches no entry.
        return 0;
    }
    const int id = nextId_++;
    listeners_.append(Entry{id, std::move(listener)});
    return id;
}

void CancelToken::removeOnCancel(int id) {
    for (qsizetype i = 0; i < listeners_.size(); ++i) {
        if (listeners_[i].id == id) {
            listeners_.removeAt(i);
            return;
        }
    }
}

}  // namespace varnel
