#include "screens/onboarding/WelcomeGlowOrb.h"

#include "screens/UiClock.h"
#include "screens/kit/KitColors.h"
#include "screens/onboarding/BlurredDiscGradient.h"
#include "screens/onboarding/OnboardingFrameTicker.h"

#include <QPainter>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

namespace varnel {

WelcomeGlowOrb::WelcomeGlowOrb(UiClock& clock, double orbSize, std::function<Entrance()> entrance, QWidget* parent)
    : QWidget(parent), clock_(&clock), orbSize_(orbSize), entrance_(std::move(entrance)), startedAtMs_(clock.nowMs()) {
    setObjectName(QStringLiteral("welcome-glow-orb"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ticker_ = new OnboardingFrameTicker(clock, [this] { tick(); }, this);
    setOrbSize(orbSize);
}

void WelcomeGlowOrb::setOrbSize(double orbSize) {
    orbSize_ = orbSize;
    const int side = int(std::lround(2 * orbSize));
    setFixedSize(side, side);
    painted_.reset();
    renderTile();
    update();
    Q_EMIT haloChanged();
}

double WelcomeGlowOrb::pingPong(qint64 elapsedMs, qint64 periodMs) {
    if (periodMs <= 0) return 0;
    const qint64 phase = ((elapsedMs % (2 * periodMs)) + 2 * periodMs) % (2 * periodMs);
    return phase <= periodMs ? double(phase) / double(periodMs) : double(2 * periodMs - phase) / double(periodMs);
}

double WelcomeGlowOrb::pulseOf(double v) { return 0.5 + 0.5 * std::sin(std::numbers::pi * v); }

double WelcomeGlowOrb::rotation() const { return pingPong(clock_->nowMs() - startedAtMs_, kRotationMs); }

double WelcomeGlowOrb::pulse() const { return pulseOf(pingPong(clock_->nowMs() - startedAtMs_, kPulseMs)); }

void WelcomeGlowOrb::renderTile() {
    const WelcomeOrbPainter next(rotation(), pulse());
    if (painted_ && !next.shouldRepaint(*painted_)) return;
    const qreal dpr = devicePixelRatioF();
    const QSize px = (QSizeF(orbSize_, orbSize_) * dpr).toSize();
    if (tile_.size() != px) tile_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
    tile_.setDevicePixelRatio(dpr);
    tile_.fill(Qt::transparent);
    QPainter p(&tile_);
    next.paint(p, QSizeF(orbSize_, orbSize_));
    painted_ = next;
    ++tileRenders_;
}

void WelcomeGlowOrb::tick() {
    const WelcomeOrbPainter next(rotation(), pulse());
    if (painted_ && !next.shouldRepaint(*painted_)) return;
    renderTile();
    update();
    Q_EMIT haloChanged();
}

QRect WelcomeGlowOrb::haloBounds() const {
    // The wider of the two blurred discs at its largest (spread 14, blur 90).
    const double extent = BlurredDiscGradient::extent(0.75 * orbSize_ + 14, 45) + 2;
    const QPointF c = QRectF(geometry()).center();
    return QRectF(c.x() - extent, c.y() - extent, 2 * extent, 2 * extent).toAlignedRect();
}

void WelcomeGlowOrb::paintHalo(QPainter& painter, const QPointF& centre) const {
    const Entrance e = entrance_ ? entrance_() : Entrance{};
    if (e.opacity <= 0.001) return;
    const double s = pulse();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(e.opacity);
    painter.translate(centre);
    painter.scale(e.scale, e.scale);
    const double disc = 0.75 * orbSize_;
    const struct {
        QColor color;
        double blur;
        double spread;
    } shadows[] = {
        {kit::rgb(0x7C3AED, 0.06 + 0.06 * s), 70 + 20 * s, 4},
        {kit::rgb(0x8AB4F8, 0.12 + 0.12 * s), 50 + 30 * s, 8 + 6 * s},
    };
    for (const auto& shadow : shadows) {
        // A blur radius b is a Gaussian of sigma b / 2.
        const double sigma = shadow.blur / 2;
        const double radius = disc + shadow.spread;
        const double extent = BlurredDiscGradient::extent(radius, sigma);
        painter.setBrush(BlurredDiscGradient::make(QPointF(0, 0), radius, sigma, shadow.color));
        painter.drawEllipse(QPointF(0, 0), extent, extent);
    }
    painter.restore();
}

void WelcomeGlowOrb::paintEvent(QPaintEvent*) {
    const Entrance e = entrance_ ? entrance_() : Entrance{};
    if (e.opacity <= 0.001) return;
    const double s = pulse();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(e.opacity);
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.translate(centre);
    painter.scale(e.scale, e.scale);
    // The outer glow: a disc of twice the size.
    QRadialGradient glow(QPointF(0, 0), orbSize_);
    glow.setColorAt(0.0, kit::rgb(0x8AB4F8, 0.18 + 0.14 * s));
    glow.setColorAt(0.3, kit::rgb(0x7C3AED, 0.10 + 0.08 * s));
    glow.setColorAt(0.6, kit::rgb(0x8AB4F8, 0.04 + 0.03 * s));
    glow.setColorAt(1.0, kit::rgb(0x8AB4F8, 0.0));
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(0, 0), orbSize_, orbSize_);
    // The tile.
    painter.drawImage(QRectF(-orbSize_ / 2, -orbSize_ / 2, orbSize_, orbSize_), tile_);
}

void WelcomeGlowOrb::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ticker_->start();
}

void WelcomeGlowOrb::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticker_->stop();
}

}  // namespace varnel
