#pragma once

#include <QList>
#include <functional>
#include <memory>

namespace varnel {

// A one-way cancellation flag with listeners, handed to downloads and other
// long jobs. The owner cancels; jobs poll isCancelled at their checkpoints or
// register a listener that cuts their wait short. A token is never reset: a
// new job takes a new token. Main loop only.
class CancelToken {
public:
    using Listener = std::function<void()>;

    bool isCancelled() const { return cancelled_; }

    // Sets the flag once and runs each listener once, in registration order,
    // over a copy of the list taken before the first runs; a listener that
    // throws is logged ("runtime") and skipped. The list is empty afterwards.
    void cancel();

    // Keeps the listener and returns an id for removeOnCancel; on a token that
    // is already cancelled it runs the listener at once, keeps nothing and
    // returns 0.
    int addOnCancel(Listener listener);
    // Forgets the listener of that id; an unknown id does nothing.
    void removeOnCancel(int id);

private:
    struct Entry {
        int id;
        Listener listener;
    };
    void run(const Listener& listener) const;

    bool cancelled_ = false;
    int nextId_ = 1;
    QList<Entry> listeners_;
};

}  // namespace varnel
