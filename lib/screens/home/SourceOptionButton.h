#pragma once

#include "screens/kit/KitControl.h"

#include <QColor>
#include <functional>

namespace varnel {

// A round option of the capture-source menu: a 40 × 40 circle with a 20 px
// icon in the given colour, filled track grey (#3A3A3C) when selected,
// white 8 % under the pointer unless disabled (200 ms). A disabled one
// shows the forbidden cursor and ignores taps.
class SourceOptionButton : public KitControl {
    Q_OBJECT
public:
    static constexpr int kSide = 40;

    SourceOptionButton(char32_t icon, QColor iconColour, bool selected, bool disabled, std::function<void()> onTap,
                       QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    bool isDisabled() const { return disabled_; }
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    char32_t icon_;
    QColor colour_;
    bool selected_;
    bool disabled_;
    std::function<void()> onTap_;
};

}  // namespace varnel
