#pragma once

#include <QObject>

#include <functional>

namespace varnel {

class KitControl;

// A tooltip a kit control shows itself, on its UI clock: 500 ms after the
// pointer entered, beside the control, while it is still hovered and the
// text is not empty; leaving hides it.
class HoverTooltip : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDelayMs = 500;
    HoverTooltip(KitControl* owner, std::function<QString()> text);
    void entered();
    void left();

private:
    KitControl* owner_;
    std::function<QString()> text_;
    quint64 generation_ = 0;
};

}  // namespace varnel
