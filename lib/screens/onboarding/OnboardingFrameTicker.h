#pragma once

#include <QObject>
#include <functional>

namespace varnel {

class UiClock;

// The frame loop of the onboarding's animations: while running, the frame
// callback runs every 16 ms of the UI clock, or every frameMs given (a
// manual clock in tests steps it). Stopping drops the frame already waiting
// on the clock.
class OnboardingFrameTicker : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kFrameMs = 16;

    OnboardingFrameTicker(UiClock& clock, std::function<void()> onFrame, QObject* parent, qint64 frameMs = kFrameMs);

    void start();
    void stop();
    bool isRunning() const { return running_; }
    UiClock& clock() const { return *clock_; }

private:
    void schedule();

    UiClock* clock_;
    std::function<void()> onFrame_;
    qint64 frameMs_;
    bool running_ = false;
    quint64 generation_ = 0;
};

}  // namespace varnel
