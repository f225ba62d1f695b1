#pragma once

#include <QColor>
#include <QWidget>

namespace varnel {

class ClockTween;
class UiClock;

// One bar of the microphone sensitivity meter: 4 px wide, 16 × value + 4 px
// high (value clamped to 0..1), radius 2, white above 0.5 and white at 30 %
// below; a new value animates its height and colour over 90 ms.
class MicLevelBar : public QWidget {
    Q_OBJECT
public:
    MicLevelBar(UiClock& clock, QWidget* parent = nullptr);

    void setValue(double value);
    // The value set last (clamped) and the height and colour it leads to.
    double value() const { return value_; }
    static double heightFor(double value);
    static QColor colorFor(double value);
    // What is drawn at this moment of the animation.
    double shownHeight() const { return shownHeight_; }
    QSize sizeHint() const override { return {4, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0.0;
    double shownHeight_ = 4.0;
    double shownWhite_ = 0.0;  // 0: white 30 %, 1: white
    ClockTween* height_;
    ClockTween* white_;
};

}  // namespace varnel
