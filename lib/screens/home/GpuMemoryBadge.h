#pragma once

#include "core/enums/Enums.h"
#include "screens/kit/KitControl.h"

#include <QColor>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace varnel {

class LlmCoordinator;
class TranscriptionOrchestrator;
class VramBudget;

// The top-right corner of the home screen: how much of the GPU memory
// budget the recognition engine and the language model hold. Collapsed, the
// memory icon, "GPU " + percent, a 40 × 4 bar and the expand arrow, in
// green below 70 %, orange from 70 %, red from 90 %; expanded also the STT
// (only with a recogniser), LLM and total figures and the two status lines.
// A tap, Space or Enter toggles it. Nothing at all (zero size) while the
// budget's total is 0. Follows the budget and the orchestrator; reads the
// coordinator when it rebuilds.
class GpuMemoryBadge : public KitControl {
    Q_OBJECT
public:
    static constexpr int kWidth = 180;
    static constexpr int kColourMs = 200;

    struct Recogniser {
        SttEngineType type;
        QString name;
    };
    using RecogniserSource = std::function<std::optional<Recogniser>()>;

    GpuMemoryBadge(VramBudget& budget, RecogniserSource recogniser, std::shared_ptr<LlmCoordinator> llm,
                   QWidget* parent = nullptr);
    // Over the orchestrator's recogniser, rebuilt when it notifies.
    GpuMemoryBadge(VramBudget& budget, TranscriptionOrchestrator& orchestrator, std::shared_ptr<LlmCoordinator> llm,
                   QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void rebuild();
    QString percentText() const;
    double usage() const;
    // The colour the badge settles on for the current usage.
    QColor targetColour() const;
    static QColor colourFor(double usage);
    // The filled part of the 40 px bar, in px.
    double barFill() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;
    void changeEvent(QEvent* event) override;

private:
    QColor shownColour() const;

    VramBudget& budget_;
    RecogniserSource recogniser_;
    std::shared_ptr<LlmCoordinator> llm_;
    bool expanded_ = false;
    QWidget* details_;
    QVBoxLayout* detailsLayout_;
    QColor fromColour_;
    QColor toColour_;
    qint64 colourStartMs_ = 0;
};

}  // namespace varnel
