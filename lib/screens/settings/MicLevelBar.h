#pragma once

#include <QColor>
#include <QtGlobal>

class QPainter;
class QRectF;

namespace varnel {

// One bar of the microphone sensitivity meter: 4 px wide, 16 × value + 4 px
// high (value clamped to 0..1), radius 2, white above 0.5 and white at 30 %
// below; a new value animates its height and colour over 90 ms (ease out)
// from what was shown at that moment. The strip that holds the bars draws
// them.
class MicLevelBar {
public:
    static constexpr qint64 kAnimationMs = 90;

    void setValue(double value, qint64 nowMs);
    double value() const { return value_; }
    static double heightFor(double value);
    static QColor colorFor(double value);
    // What is drawn at a moment of the animation.
    double shownHeight(qint64 nowMs) const;
    double shownWhite(qint64 nowMs) const;  // 0: white 30 %, 1: white
    bool isAnimating(qint64 nowMs) const { return nowMs < startMs_ + kAnimationMs; }
    // Draws the bar centred in the slot.
    void paint(QPainter& painter, const QRectF& slot, qint64 nowMs) const;

private:
    double progress(qint64 nowMs) const;

    double value_ = 0.0;
    double fromHeight_ = 4.0;
    double fromWhite_ = 0.0;
    qint64 startMs_ = -kAnimationMs;
};

}  // namespace varnel
