#pragma once

#include "screens/kit/KitControl.h"

#include <QColor>
#include <functional>
#include <optional>

namespace varnel {

// A flat text button of the home screen's parts: the label (13 px, weight
// 500) in the light accent unless given another colour, an optional 16 px
// icon before it, white at 6 % under it while hovered, radius 8.
class FlatTextButton : public KitControl {
    Q_OBJECT
public:
    FlatTextButton(const QString& label, std::function<void()> onPressed, std::optional<char32_t> icon = std::nullopt,
                   QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    void setLabel(const QString& label);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    QString label_;
    std::function<void()> onPressed_;
    std::optional<char32_t> icon_;
    QColor color_;
};

}  // namespace varnel
