#pragma once

#include "core/enums/Enums.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace varnel {

// One memory policy as a row: a radio mark (a ring that turns the accent
// colour with an inner dot when selected), the label and the description
// below it. A click, also on the selected row, calls onTap.
class MemoryModeOption : public QWidget {
    Q_OBJECT
public:
    MemoryModeOption(LlmMemoryPolicy policy, std::function<void(LlmMemoryPolicy)> onTap, QWidget* parent = nullptr);

    static QString label(LlmMemoryPolicy policy, bool russian);
    static QString description(LlmMemoryPolicy policy, bool russian);
    // How much the policy keeps the model in memory: 3, 2, 1.
    static int memoryRank(LlmMemoryPolicy policy);

    LlmMemoryPolicy policy() const { return policy_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QLabel* titleLabel() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    LlmMemoryPolicy policy_;
    std::function<void(LlmMemoryPolicy)> onTap_;
    QLabel* title_;
    QLabel* description_;
    bool selected_ = false;
    bool hovered_ = false;
};

}  // namespace varnel
