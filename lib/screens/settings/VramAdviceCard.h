#pragma once

#include "core/enums/Enums.h"

#include <QColor>
#include <QWidget>

class QLabel;

namespace varnel {

// The memory advice above the memory modes: the GPU memory, the policy it
// suggests and how the current one compares, in green (it matches), amber
// (it may run out of memory) or the accent colour (the device can do more).
class VramAdviceCard : public QWidget {
    Q_OBJECT
public:
    enum class Kind { optimal, warning, upgrade };
    struct Advice {
        Kind kind = Kind::optimal;
        LlmMemoryPolicy recommended = LlmMemoryPolicy::idleEvict;
        QString icon;
        QString title;
        QString body;
    };
    // From the budget's total bytes (whole MB) and the current policy.
    static Advice adviseFor(qint64 totalBytes, LlmMemoryPolicy current, bool russian);
    static QColor colorOf(Kind kind);

    explicit VramAdviceCard(QWidget* parent = nullptr);
    void setAdvice(const Advice& advice);
    const Advice& advice() const { return advice_; }
    QLabel* iconLabel() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* bodyLabel() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Advice advice_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* body_;
};

}  // namespace varnel
