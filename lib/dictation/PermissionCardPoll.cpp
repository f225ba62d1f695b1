/*
 * Runs a repeating timer whose ticks each call the refresh given to start, and ends the poll on a
 * granted answer or at the tick limit.
 */
#include "dictation/PermissionCardPoll.h"

#include "core/Async.h"
#include "core/UncaughtErrors.h"
#include "stt/EngineClock.h"

#include <QCoreApplication>

namespace varnel {

PermissionCardPoll::PermissionCardPoll(std::shared_ptr<EngineClock> clock)
    : clock_(clock ? std::move(clock) : EngineClock::system()) {}

PermissionCardPoll::~PermissionCardPoll() { cancel(); }

void PermissionCardPoll::start(Refresh refresh) {
    cancel();
    refresh_ = std::move(refresh);
    count_ = 0;
    timer_ = clock_->start(kInterval, [this] { UncaughtErrors::detach(pollTick()); }, true);
}

void PermissionCardPoll::cancel() {
    ++*run_;
    timer_.reset();
}

QFuture<void> PermissionCardPoll::pollTick() {
    ++count_;
    const int count = count_;
    const int run = *run_;
    // The weak pointer expires with the object, so the continuation must lock it before touching a
    // member.
    std::weak_ptr<int> alive = run_;
    QFuture<bool> refreshed;
    try {
        refreshed = refresh_ ? refresh_() : readyFuture(false);
    } catch (...) {
        refreshed = readyFuture(false);
    }
    return refreshed
        .then(QCoreApplication::instance(),
              [this, alive, run, count](QFuture<bool> f) {
                  bool granted = false;
                  try {
                      granted = finishedFutureResult(f);
                  } catch (...) {
                      granted = false;
                  }
                  auto current = alive.lock();
                  if (!current || *current != run) return;  // destroyed, cancelled or started again
                  // count is the number of the tick that asked, not the latest one: with kMaxTicks
                  // 45, the answer to tick 45 tests 45 > 44 and cancels.
                  if (granted || count > kMaxTicks - 1) cancel();
              });
}

}  // namespace varnel
