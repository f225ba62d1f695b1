#pragma once

#include "screens/kit/LlmIdleTimeoutField.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace varnel {

class ClockTween;
class LlmContextLine;
class LlmCoordinator;
class LlmPreloadSwitch;
class MemoryModeSelector;
class UiClock;
class VramAdviceCard;
class VramBudget;

// The language model's memory panel of the advanced tab: the VRAM advice,
// the memory modes, the idle timeout (only under "Unload when idle", shown
// and hidden with a 200 ms size animation), the preload switch and the
// line of the model's context and prompt form. It holds
// nothing: every notification of the coordinator or the VRAM budget redraws
// it from them.
class LlmMemoryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kIdleFieldMs = 200;

    LlmMemoryPanel(std::shared_ptr<LlmCoordinator> llm, std::shared_ptr<VramBudget> vram, UiClock& clock,
                   QWidget* parent = nullptr);

    void refresh();
    VramAdviceCard* adviceCard() const { return advice_; }
    MemoryModeSelector* modeSelector() const { return modes_; }
    // Present while the policy is "Unload when idle" (and while it slides
    // away).
    LlmIdleTimeoutField* idleField() const { return idleField_; }
    QWidget* idleHolder() const { return idleHolder_; }
    LlmPreloadSwitch* preloadSwitch() const { return preload_; }
    LlmContextLine* contextLine() const { return context_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showIdleField(bool show);

    std::shared_ptr<LlmCoordinator> llm_;
    std::shared_ptr<VramBudget> vram_;
    VramAdviceCard* advice_;
    MemoryModeSelector* modes_;
    QWidget* idleHolder_;
    QPointer<LlmIdleTimeoutField> idleField_;
    ClockTween* idleHeight_;
    bool idleShown_ = false;
    LlmPreloadSwitch* preload_;
    LlmContextLine* context_;
};

}  // namespace varnel
