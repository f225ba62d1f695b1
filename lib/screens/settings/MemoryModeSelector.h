#pragma once

#include "core/enums/Enums.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;

namespace varnel {

class MemoryModeOption;

// "Memory mode": one row per memory policy, the current one selected; a tap
// on any row (also the selected one) hands its policy to onSelect.
class MemoryModeSelector : public QWidget {
    Q_OBJECT
public:
    MemoryModeSelector(std::function<void(LlmMemoryPolicy)> onSelect, QWidget* parent = nullptr);
    void setCurrent(LlmMemoryPolicy policy);
    const QList<MemoryModeOption*>& options() const { return options_; }
    MemoryModeOption* option(LlmMemoryPolicy policy) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* caption_;
    QList<MemoryModeOption*> options_;
};

}  // namespace varnel
