#pragma once

#include <QImage>

class QWidget;

namespace varnel {

// What lies beneath a widget, blurred: the window's own drawing and every
// widget under it in stacking order (never the widget's own drawing or its
// children), rendered into an image of the widget's size and blurred with
// GaussianBlur. The blurred image is kept until the backdrop or the
// strength changes, so a repaint over an unchanged backdrop blurs nothing.
class BackdropBlur {
public:
    // The blurred backdrop of the widget at the given strength (sigma in
    // logical pixels).
    QImage blurred(const QWidget* widget, double sigma);
    // How many times the backdrop was blurred (cache misses).
    int blurCount() const { return blurs_; }
    void invalidate();

    // The unblurred backdrop of the widget.
    static QImage capture(const QWidget* widget);

private:
    QImage backdrop_;
    QImage blurred_;
    double sigma_ = -1;
    int blurs_ = 0;
};

}  // namespace varnel
