#pragma once

#include <QFuture>
#include <memory>

namespace varnel {

class HotkeyPort;
class TranscriptionOrchestrator;

// The hotkey service until the dictation flow is built: keeps its gate and
// counts toggle presses (an external trigger's toggle reaches it).
class StandinHotkeyService {
public:
    QFuture<void> init(std::shared_ptr<TranscriptionOrchestrator> orchestrator,
                       std::shared_ptr<HotkeyPort> port);
    void setOnboardingCompleted(bool completed) { onboardingCompleted_ = completed; }
    bool onboardingCompleted() const { return onboardingCompleted_; }
    // Prints "[hotkey] onTogglePressed" with the gate; starts nothing yet.
    QFuture<void> onTogglePressed();
    int togglePresses() const { return presses_; }
    QFuture<void> dispose();

private:
    std::shared_ptr<TranscriptionOrchestrator> orchestrator_;
    std::shared_ptr<HotkeyPort> port_;
    bool onboardingCompleted_ = false;
    int presses_ = 0;
};

}  // namespace varnel
