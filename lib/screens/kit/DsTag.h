#pragma once

#include "core/enums/Enums.h"
#include "screens/kit/KitControl.h"

#include <functional>
#include <optional>

namespace varnel {

// A chip of radius 6 and padding 8 by 4: neutral is white 5 % with a white
// 8 % outline, any other tone its colour at 10 % with an outline at 20 %;
// an optional 12 px icon and a 4 px gap, the label at 11 px in the tone
// colour. With an action it is pressable (Tab focus, Space, Enter); with a
// tooltip it shows it on hover.
class DsTag : public KitControl {
    Q_OBJECT
public:
    DsTag(const QString& label, DsTagTone tone, std::optional<char32_t> icon = std::nullopt,
          std::function<void()> onTap = {}, const QString& tooltip = QString(), QWidget* parent = nullptr);

    static QColor toneColor(DsTagTone tone);
    QSize sizeHint() const override;
    QString label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    QString label_;
    DsTagTone tone_;
    std::optional<char32_t> icon_;
    std::function<void()> onTap_;
};

}  // namespace varnel
