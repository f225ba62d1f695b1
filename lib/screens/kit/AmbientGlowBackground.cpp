/*
 * Draws the glows and drives their breathing from elapsed clock time. The timer only asks for new
 * frames: each tick moves the smoothed opacity towards its target and repaints, while the scale is
 * computed afresh from the clock in paintEvent. A slow or missed frame therefore does not shift
 * the rhythm.
 */
#include "screens/kit/AmbientGlowBackground.h"

#include "screens/CubicCurve.h"
#include "screens/UiClock.h"

#include <QPainter>
#include <QRadialGradient>
#include <QTimer>

#include <cmath>

namespace varnel {

AmbientGlowBackground::AmbientGlowBackground(QList<AmbientGlow> glows, bool animate, QWidget* parent)
    : QWidget(parent), glows_(std::move(glows)), animate_(animate), clock_(&UiClock::system()), frames_(new QTimer(this)) {
    setObjectName(QStringLiteral("ambient-glow-background"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    frames_->setInterval(16);
    connect(frames_, &QTimer::timeout, this, &AmbientGlowBackground::tick);
    startedAtMs_ = clock_->nowMs();
    lastTickMs_ = startedAtMs_;
    // 0.8 is the target opacity at breath 0, so the animation begins without a jump.
    shownOpacity_ = animate_ ? 0.8 : 1.0;
}

void AmbientGlowBackground::setClock(UiClock& clock) {
    clock_ = &clock;
    // Both times restart because readings of two different clocks cannot be compared.
    startedAtMs_ = clock_->nowMs();
    lastTickMs_ = startedAtMs_;
}

void AmbientGlowBackground::setAnimate(bool animate) {
    if (animate == animate_) return;
    animate_ = animate;
    startedAtMs_ = clock_->nowMs();
    lastTickMs_ = startedAtMs_;
    shownOpacity_ = animate_ ? 0.8 : 1.0;
    follow();
    update();
}

bool AmbientGlowBackground::isTicking() const { return frames_->isActive(); }

QRectF AmbientGlowBackground::glowRect(const AmbientGlow& glow, const QSizeF& size) {
    const double w = size.width();
    const double h = size.height();
    const double d = glow.size * w;
    // On an 800 x 600 background a glow of size 0.5 at (-1, 0) has d = 400 and its corner at
    // (-200, 100), so its left half falls outside and is clipped.
    return QRectF(w / 2 + glow.position.x() * w / 2 - d / 2, h / 2 + glow.position.y() * h / 2 - d / 2, d, d);
}

double AmbientGlowBackground::breath() const {
    if (!animate_) return 0;
    const qint64 elapsed = std::max<qint64>(0, clock_->nowMs() - startedAtMs_);
    const qint64 phase = elapsed % (2 * kBreathMs);
    // A triangle wave over 8000 ms: phase 1000 gives 0.25 on the way up, phase 6000 gives 2 - 1.5
    // = 0.5 on the way down.
    const double t = phase < kBreathMs ? double(phase) / kBreathMs : 2.0 - double(phase) / kBreathMs;
    return CubicCurve::easeInOut.transform(t);
}

double AmbientGlowBackground::currentScale() const { return animate_ ? 1.0 + 0.3 * breath() : 1.0; }

double AmbientGlowBackground::currentOpacity() const { return animate_ ? shownOpacity_ : 1.0; }

void AmbientGlowBackground::tick() {
    const qint64 now = clock_->nowMs();
    const double target = 0.8 + 0.2 * breath();
    const double dt = double(std::max<qint64>(0, now - lastTickMs_));
    lastTickMs_ = now;
    // First-order smoothing with a 200 ms time constant.
    const double k = 1.0 - std::exp(-dt / double(kOpacitySmoothingMs));
    // The step depends on the time passed, not on the frame count: 16 ms closes about 8 % of the
    // gap, 200 ms about 63 %, and 0 ms nothing.
    shownOpacity_ += (target - shownOpacity_) * k;
    update();
}

void AmbientGlowBackground::follow() {
    // The constructor does not start the timer; the first show does. Hiding stops it, so a hidden
    // background costs no frames.
    const bool run = animate_ && isVisible();
    if (run && !frames_->isActive()) frames_->start();
    if (!run && frames_->isActive()) frames_->stop();
}

void AmbientGlowBackground::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow();
}

void AmbientGlowBackground::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    follow();
}

void AmbientGlowBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    painter.setPen(Qt::NoPen);
    const double scale = currentScale();
    painter.setOpacity(currentOpacity());
    for (const AmbientGlow& glow : glows_) {
        QRectF square = glowRect(glow, size());
        const QPointF centre = square.center();
        // The square grows about its own centre: 400 px wide at scale 1.3 becomes 520, 60 px more
        // on each side.
        square = QRectF(centre.x() - square.width() * scale / 2, centre.y() - square.height() * scale / 2,
                        square.width() * scale, square.height() * scale);
        const double radius = square.width() / 2;
        if (radius <= 0) continue;
        QRadialGradient gradient(centre, radius);
        gradient.setColorAt(0, glow.color);
        gradient.setColorAt(0.7, QColor(0, 0, 0, 0));
        gradient.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setBrush(gradient);
        painter.drawRect(square);
    }
}

}  // namespace varnel
