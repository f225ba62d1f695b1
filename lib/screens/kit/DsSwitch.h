#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// A 52 by 32 switch: green (#34C759) on, #39393D off, a white 28 px knob
// 2 px in with a shadow, at the right when on. A click (Space, Enter) asks
// for the opposite value through onChanged; the switch keeps its value
// until the owner passes the new one with setValue, which moves the knob
// and the colour over 300 ms (emphasised ease-out).
class DsSwitch : public KitControl {
    Q_OBJECT
public:
    DsSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    bool value() const { return value_; }
    void setValue(bool value);
    // 0 off .. 1 on, animated.
    double position() const;
    QSize sizeHint() const override { return {56, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    bool value_;
    std::function<void(bool)> onChanged_;
    Timeline move_;
    double from_;
};

}  // namespace varnel
