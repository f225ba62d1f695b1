#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// A choice card: a radio mark (filled when the card's value is the
// selected one) beside the title (accent when selected) and the grey
// description. Selected: a faint accent fill and an accent border. A tap
// calls back with the card's value, selected or not.
class RadioOptionCard : public KitControl {
    Q_OBJECT
public:
    RadioOptionCard(int value, int selected, std::function<void(int)> onSelect, const QString& title,
                    const QString& description, QWidget* parent = nullptr);
    bool isSelected() const { return value_ == selected_; }
    int value() const { return value_; }
    QString title() const { return title_; }
    QString description() const { return description_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    int value_;
    int selected_;
    std::function<void(int)> onSelect_;
    QString title_;
    QString description_;
};

}  // namespace varnel
