#pragma once

#include "screens/kit/KitControl.h"

#include <functional>
#include <optional>

namespace varnel {

// The second action: the same 48 px pill, as wide as its contents, with an
// optional 18 px icon, an 8 px gap and the label (15 px, 500, spacing -0.2).
// At rest no fill, a white 8 % outline and grey text; hovered white 5 %, a
// white 15 % outline and white text (200 ms, linear). Pressable unless the
// widget is disabled, which draws it at 38 %.
class SecondaryPillButton : public KitControl {
    Q_OBJECT
public:
    SecondaryPillButton(const QString& label, std::function<void()> onPressed, std::optional<char32_t> icon = std::nullopt,
                        QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setLabel(const QString& label);
    QString label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    QString label_;
    std::function<void()> onPressed_;
    std::optional<char32_t> icon_;
};

}  // namespace varnel
