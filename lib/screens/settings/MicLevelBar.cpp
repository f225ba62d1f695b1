#include "screens/settings/MicLevelBar.h"

#include "screens/CubicCurve.h"
#include "screens/kit/KitColors.h"
#include "screens/settings/ClockTween.h"

#include <QPainter>

#include <algorithm>

namespace varnel {

namespace {
constexpr qint64 kMicBarAnimationMs = 90;
}  // namespace

MicLevelBar::MicLevelBar(UiClock& clock, QWidget* parent)
    : QWidget(parent),
      height_(new ClockTween(clock, [this](double h) {
          shownHeight_ = h;
          update();
      }, this)),
      white_(new ClockTween(clock, [this](double w) {
          shownWhite_ = w;
          update();
      }, this)) {
    setObjectName(QStringLiteral("mic-level-bar"));
    setFixedSize(4, 20);
    setAttribute(Qt::WA_TranslucentBackground);
}

double MicLevelBar::heightFor(double value) { return 16.0 * std::clamp(value, 0.0, 1.0) + 4.0; }

QColor MicLevelBar::colorFor(double value) { return std::clamp(value, 0.0, 1.0) > 0.5 ? kit::white(1.0) : kit::white(0.30); }

void MicLevelBar::setValue(double value) {
    const double v = std::clamp(value, 0.0, 1.0);
    if (v == value_) return;
    const bool wasWhite = value_ > 0.5;
    value_ = v;
    height_->start(shownHeight_, heightFor(v), kMicBarAnimationMs, CubicCurve::easeOut);
    if ((v > 0.5) != wasWhite) white_->start(shownWhite_, v > 0.5 ? 1.0 : 0.0, kMicBarAnimationMs, CubicCurve::easeOut);
}

void MicLevelBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kit::white(0.30 + 0.70 * std::clamp(shownWhite_, 0.0, 1.0)));
    const double h = std::clamp(shownHeight_, 4.0, 20.0);
    p.drawRoundedRect(QRectF(0, (height() - h) / 2.0, 4, h), 2, 2);
}

}  // namespace varnel
