#pragma once

#include <QWidget>

namespace varnel {

class KitControl;

// The settings' notice that a model in use is too heavy for the machine:
// the memory icon, the warning and a close icon, all amber, on amber at
// 10 % inside an amber border at 30 % (radius 10). Closing it leaves
// nothing (zero size) for as long as it stays in its screen. It has no
// condition of its own: the settings place it.
class HeavyModelBanner : public QWidget {
    Q_OBJECT
public:
    explicit HeavyModelBanner(QWidget* parent = nullptr);
    bool isDismissed() const { return dismissed_; }
    QString text() const;
    KitControl* closeButton() const { return close_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRectF textRect(int width) const;
    KitControl* close_;
    bool dismissed_ = false;
};

}  // namespace varnel
