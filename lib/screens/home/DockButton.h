#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// A button of the home dock: a 44 × 44 circle with a 20 px icon, grey
// (#9CA3AF) on nothing at rest, white on white 5 % under the pointer
// (200 ms). Its label is its tooltip and accessible name.
class DockButton : public KitControl {
    Q_OBJECT
public:
    static constexpr int kSide = 44;

    DockButton(char32_t icon, const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return label_; }
    void setIcon(char32_t icon);
    char32_t icon() const { return icon_; }
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    char32_t icon_;
    QString label_;
    std::function<void()> onTap_;
};

}  // namespace varnel
