#pragma once

#include <QWidget>

namespace varnel {

// A centred column: "Quality" (both languages; 10 px, 500, white 30 %), a
// 2 px gap and a 40 by 6 bar (radius 3) with the value 0..1 on a white 10 %
// track: green #30D158 above 0.7, amber above 0.4, red #FF453A otherwise.
class QualityBar : public QWidget {
    Q_OBJECT
public:
    explicit QualityBar(double value, QWidget* parent = nullptr);
    static QColor colorFor(double value);
    QRectF barRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_;
};

}  // namespace varnel
