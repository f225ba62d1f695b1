#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// The record editor's save control: radius 6, padding 10 by 4, an outline in
// its colour at 30 %, a 13 px save icon, a 5 px gap and "Save" / "Сохранить"
// at 12 px; white 30 % at rest and the light accent hovered (200 ms).
class SaveEditsButton : public KitControl {
    Q_OBJECT
public:
    explicit SaveEditsButton(std::function<void()> onTap, QWidget* parent = nullptr);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;
    void changeEvent(QEvent* event) override;

private:
    std::function<void()> onTap_;
};

}  // namespace varnel
