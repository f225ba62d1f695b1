#pragma once

#include <QPointer>
#include <QObject>
#include <functional>
#include <map>
#include <utility>

namespace varnel {

// A stream of values with any number of listeners, delivered synchronously on
// the thread that adds them (the main loop). Closing it tells every listener
// once and drops them; values added afterwards go nowhere.
template <typename T>
class BroadcastStream {
public:
    using DataFn = std::function<void(const T&)>;
    using DoneFn = std::function<void()>;

    // Returns a subscription id for cancel(). With a context object the
    // listener is skipped once that object is gone.
    int listen(DataFn onData, DoneFn onDone = {}, QObject* context = nullptr) {
        const int id = nextId_++;
        if (closed_) {
            if (onDone) onDone();
            return id;
        }
        listeners_.emplace(id, Listener{std::move(onData), std::move(onDone), QPointer<QObject>(context), context != nullptr});
        return id;
    }
    void cancel(int id) { listeners_.erase(id); }

    void add(const T& value) {
        if (closed_) return;
        // A listener may cancel itself or others while being called.
        auto snapshot = listeners_;
        for (auto& [id, l] : snapshot) {
            if (!listeners_.count(id)) continue;
            if (l.hasContext && !l.context) continue;
            if (l.onData) l.onData(value);
        }
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        auto listeners = std::move(listeners_);
        listeners_.clear();
        for (auto& [id, l] : listeners) {
            if (l.hasContext && !l.context) continue;
            if (l.onDone) l.onDone();
        }
    }

    bool isClosed() const { return closed_; }
    bool hasListener() const { return !listeners_.empty(); }

private:
    struct Listener {
        DataFn onData;
        DoneFn onDone;
        QPointer<QObject> context;
        bool hasContext = false;
    };
    std::map<int, Listener> listeners_;
    int nextId_ = 1;
    bool closed_ = false;
};

}  // namespace varnel
