#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// One processing mode in the title bar: a 14 px icon, 6 px and the label
// (13 pt), white on the track grey with a small shadow when selected, grey
// (#9CA3AF) on nothing otherwise (200 ms); radius 6, padding 12 by 6.
class ModeChip : public KitControl {
    Q_OBJECT
public:
    ModeChip(char32_t icon, const QString& label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setLabel(const QString& label);
    QString label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    double selectedProgress() const;

    char32_t icon_;
    QString label_;
    bool selected_;
    std::function<void()> onTap_;
    qint64 changeMs_ = -1000000;
};

}  // namespace varnel
