#pragma once

#include <QRectF>
#include <QSizeF>
#include <array>

class QPainter;

namespace varnel {

// The welcome orb's tile for a rotation (0..1, the 2.4 s controller) and a
// pulse (0.5..1): a rounded square (radius 0.28 W, #2C2C2E → #0F0F11 top to
// bottom), a rim stroke of 0.022 W with a sweep gradient turned by the
// rotation (#8AB4F8, #7C3AED, #D49EFF, #8AB4F8) composited at
// 0.5 + 0.5 · pulse, an inner glow (#4B7BFF at 12 %, radius 0.22 W, blur
// sigma 20) and seven level bars whose heights breathe with the rotation.
// Every measure is a pure function of its inputs.
class WelcomeOrbPainter {
public:
    static constexpr std::array<double, 7> kBaseHeights{40, 100, 160, 200, 120, 60, 20};

    WelcomeOrbPainter(double rotation, double pulse) : rotation_(rotation), pulse_(pulse) {}

    void paint(QPainter& painter, const QSizeF& size) const;
    // paint() in two parts: what never moves (the background and the inner
    // glow), then the rim and the bars over it.
    static void paintBase(QPainter& painter, const QSizeF& size);
    void paintMoving(QPainter& painter, const QSizeF& size) const;
    // A new painter repaints only when its rotation or pulse differs.
    bool shouldRepaint(const WelcomeOrbPainter& previous) const;

    double rotation() const { return rotation_; }
    double pulse() const { return pulse_; }

    static double rimOpacity(double pulse) { return 0.5 + 0.5 * pulse; }
    // Bar j's relative height: (base / 200) · (1 + 0.12 sin(2π j / 7 + π rotation)),
    // clamped to 0.08..1.
    static double barHeightFactor(int j, double rotation);
    static QRectF barRect(int j, double rotation, const QSizeF& size);
    // The flat bars' white opacity (bars 0, 1, 5, 6); 0 for the gradient ones.
    static double barOpacity(int j);

private:
    double rotation_;
    double pulse_;
};

}  // namespace varnel
