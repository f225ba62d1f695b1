#pragma once

#include "screens/UiClock.h"

#include <QPromise>
#include <map>
#include <memory>

namespace varnel::test {

// A clock that only moves when the test says so. Delays complete in time
// order as the clock passes them, with the event loop run after each so
// that everything waiting on them continues at that very time.
class ManualUiClock : public UiClock {
public:
    qint64 nowMs() const override { return now_; }
    QFuture<void> after(qint64 ms) override;
    // Moves to an absolute time.
    void advanceTo(qint64 ms);
    void advanceBy(qint64 ms) { advanceTo(now_ + ms); }

private:
    static void settle();
    qint64 now_ = 0;
    std::multimap<qint64, std::shared_ptr<QPromise<void>>> pending_;
};

}  // namespace varnel::test
