#pragma once

#include "screens/kit/KitControl.h"

#include <functional>
#include <optional>

namespace varnel {

// The main action: a 48 px pill with 24 px side padding holding an 18 px
// icon, an 8 px gap and the label (15 px, 600, spacing -0.2). With an action
// it is filled with the accent gradient and casts a light-accent glow (22 %,
// 4 px down, blur 14 at rest; 35 %, 6 px down, blur 20 hovered, over 200 ms
// emphasised ease-out), white text, pointing hand, Tab focus. Without one
// it is a flat #2C2C2E pill with grey text, no glow, the arrow cursor, and
// it ignores clicks and keys. With expand it spans the available width.
class PrimaryPillButton : public KitControl {
    Q_OBJECT
public:
    PrimaryPillButton(const QString& label, std::function<void()> onPressed, std::optional<char32_t> icon = std::nullopt,
                      bool expand = false, QWidget* parent = nullptr);

    void setOnPressed(std::function<void()> onPressed);
    void setLabel(const QString& label);
    QString label() const { return label_; }
    bool isActionEnabled() const { return static_cast<bool>(onPressed_); }
    // The pill inside the widget (the rest is room for the glow).
    QRectF pillRect() const;
    QSize sizeHint() const override;
    static QMargins glowMargins() { return {16, 10, 16, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    QString label_;
    std::function<void()> onPressed_;
    std::optional<char32_t> icon_;
    bool expand_;
};

}  // namespace varnel
