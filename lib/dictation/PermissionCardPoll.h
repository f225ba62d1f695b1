#pragma once

#include <QFuture>
#include <chrono>
#include <functional>
#include <memory>

namespace varnel {

class EngineClock;
class EngineTimer;

// The periodic re-check a permission card runs after it sent the user to the
// system settings: every 2 s it awaits the card's status refresh, and stops
// once the permission is granted or after the 45th tick (about 90 s).
// Starting again cancels the earlier poll. Main loop only.
class PermissionCardPoll {
public:
    // Refreshes the card's status; answers whether it is granted now. A
    // failed refresh counts as not granted.
    using Refresh = std::function<QFuture<bool>()>;
    static constexpr std::chrono::milliseconds kInterval{2000};
    static constexpr int kMaxTicks = 45;

    // The clock runs the poll timer (the system clock when none is given).
    explicit PermissionCardPoll(std::shared_ptr<EngineClock> clock = {});
    ~PermissionCardPoll();
    PermissionCardPoll(const PermissionCardPoll&) = delete;
    PermissionCardPoll& operator=(const PermissionCardPoll&) = delete;

    // Cancels an earlier poll, sets the count to 0 and starts the timer.
    void start(Refresh refresh);
    void cancel();
    // One tick: count + 1, await the refresh, stop when granted or when the
    // count is above 44. Finishes when the refresh has answered.
    QFuture<void> pollTick();

    bool isActive() const { return timer_ != nullptr; }
    int pollCount() const { return count_; }

private:
    std::shared_ptr<EngineClock> clock_;
    std::unique_ptr<EngineTimer> timer_;
    Refresh refresh_;
    int count_ = 0;
    // Raised by every start and cancel, so a late answer of an earlier poll
    // stops nothing.
    std::shared_ptr<int> run_ = std::make_shared<int>(0);
};

}  // namespace varnel
