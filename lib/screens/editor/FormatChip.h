#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// "Format": a small rounded chip (radius 6, padding 10 by 4) with an
// auto-fix icon; icon, label and a 1 px outline at 30 % are white 30 % at
// rest and #8AB4F8 while hovered, the change over 200 ms.
class FormatChip : public KitControl {
    Q_OBJECT
public:
    explicit FormatChip(std::function<void()> onTap, QWidget* parent = nullptr);
    QString text() const;
    QSize sizeHint() const override;
    // The colour of icon and label now.
    QColor colour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;
    void changeEvent(QEvent* event) override;

private:
    std::function<void()> onTap_;
};

}  // namespace varnel
