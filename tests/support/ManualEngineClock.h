#pragma once

#include "stt/EngineClock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace varnel::test {

// An engine clock that only moves when the test says so. Timers fire in
// time order as the clock passes them (the clock stands at each timer's
// time while it fires); a callback may start, cancel or advance further.
class ManualEngineClock : public EngineClock {
public:
    Micros now() const override { return now_; }
    std::unique_ptr<EngineTimer> start(std::chrono::milliseconds delay, std::function<void()> fire,
                                       bool repeating = false) override;
    void advance(std::chrono::milliseconds by);
    int activeTimers() const;

    struct Entry {
        Micros due{0};
        Micros period{0};
        bool repeating = false;
        bool active = true;
        std::uint64_t seq = 0;
        std::function<void()> fire;
    };

private:
    Micros now_{0};
    std::uint64_t nextSeq_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace varnel::test
