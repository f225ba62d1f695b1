/*
 * Animates the orb by comparing the clock with what was last painted. The ticker calls tick, which
 * works out rotation and pulse, renders a new tile when they changed and asks for a repaint of the
 * tile's square or, on a new glow level, of the whole widget and the halo. paintEvent and
 * paintHalo then compose ready images under the entrance's scale and opacity, and renderLayers
 * fills in a missing glow and halo first. Show, hide and window events all lead to updateRunning,
 * which starts and stops the ticker.
 */
#include "screens/onboarding/WelcomeGlowOrb.h"

#include "screens/UiClock.h"
#include "screens/kit/KitColors.h"
#include "screens/onboarding/BlurredDiscGradient.h"
#include "screens/onboarding/OnboardingFrameTicker.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace varnel {

namespace {

// A layer centred on the painter's origin: a plain copy once the entrance
// no longer scales it.
void drawCentred(QPainter& painter, const QImage& image) {
    // Size in device-independent units: a 400 px image at ratio 2 is 200 wide and starts at -100.
    const QSizeF size = image.deviceIndependentSize();
    painter.drawImage(QPointF(-size.width() / 2, -size.height() / 2), image);
}

// A transparent square of `side` device-independent pixels.
QImage transparentImage(double side, qreal dpr) {
    QImage image((QSizeF(side, side) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

// Both cycles count from startedAtMs_. setOrbSize comes last because it renders the first tile,
// which reads the clock and that start time. The clock is kept as a pointer and must outlive the
// orb.
WelcomeGlowOrb::WelcomeGlowOrb(UiClock& clock, double orbSize, std::function<Entrance()> entrance, QWidget* parent)
    : QWidget(parent), clock_(&clock), orbSize_(orbSize), entrance_(std::move(entrance)), startedAtMs_(clock.nowMs()) {
    setObjectName(QStringLiteral("welcome-glow-orb"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ticker_ = new OnboardingFrameTicker(clock, [this] { tick(); }, this, kFrameMs);
    setOrbSize(orbSize);
}

// Drops every image made for the old size. Clearing painted_ matters most: renderTile would
// otherwise return early when rotation and pulse have not moved, and keep a tile of the wrong
// size.
void WelcomeGlowOrb::setOrbSize(double orbSize) {
    orbSize_ = orbSize;
    const int side = int(std::lround(2 * orbSize));
    setFixedSize(side, side);
    layers_ = {};
    base_ = QImage();
    painted_.reset();
    renderTile();
    update();
    Q_EMIT haloChanged();
}

double WelcomeGlowOrb::pingPong(qint64 elapsedMs, qint64 periodMs) {
    if (periodMs <= 0) return 0;
    // The remainder is shifted and taken again so that a negative elapsed time also lands in 0..2
    // periods. With a period of 2400, 3000 ms gives phase 3000 and (4800 - 3000) / 2400 = 0.75;
    // -600 ms gives phase 4200 and 0.25.
    const qint64 phase = ((elapsedMs % (2 * periodMs)) + 2 * periodMs) % (2 * periodMs);
    return phase <= periodMs ? double(phase) / double(periodMs) : double(2 * periodMs - phase) / double(periodMs);
}

// For v in 0..1 the result runs from 0.5 up to 1 at v = 0.5 and back to 0.5, so the pulse peaks
// once in each direction of the ping-pong.
double WelcomeGlowOrb::pulseOf(double v) { return 0.5 + 0.5 * std::sin(std::numbers::pi * v); }

double WelcomeGlowOrb::rotation() const { return pingPong(clock_->nowMs() - startedAtMs_, kRotationMs); }

double WelcomeGlowOrb::pulse() const { return pulseOf(pingPong(clock_->nowMs() - startedAtMs_, kPulseMs)); }

// Maps 0.5..1 to 0..8: a pulse of 0.8 gives 4.8, so level 5, which glowPulseOf turns back into
// 0.8125. The clamp keeps the result a valid index into layers_.
int WelcomeGlowOrb::glowLevelOf(double pulse) { return std::clamp(int(std::lround((pulse - 0.5) * 2 * kGlowLevels)), 0, kGlowLevels); }

double WelcomeGlowOrb::glowPulseOf(int level) { return 0.5 + 0.5 * double(level) / kGlowLevels; }

QRect WelcomeGlowOrb::tileRect() const {
    const Entrance e = entrance_ ? entrance_() : Entrance{};
    // A pixel more on each side for the smoothed edge.
    const double half = orbSize_ * e.scale / 2 + 1;
    const QPointF c(width() / 2.0, height() / 2.0);
    return QRectF(c.x() - half, c.y() - half, 2 * half, 2 * half).toAlignedRect();
}

bool WelcomeGlowOrb::isAnimating() const { return ticker_->isRunning(); }

// Returns early when the painter sees no difference from painted_. The unmoving part is kept in
// base_ and rebuilt just when the pixel size or ratio differs; the moving part is painted over a
// copy, so base_ stays reusable.
void WelcomeGlowOrb::renderTile() {
    const WelcomeOrbPainter next(rotation(), pulse());
    if (painted_ && !next.shouldRepaint(*painted_)) return;
    const qreal dpr = devicePixelRatioF();
    const QSize px = (QSizeF(orbSize_, orbSize_) * dpr).toSize();
    if (base_.size() != px || base_.devicePixelRatio() != dpr) {
        base_ = transparentImage(orbSize_, dpr);
        QPainter p(&base_);
        WelcomeOrbPainter::paintBase(p, QSizeF(orbSize_, orbSize_));
    }
    tile_ = base_.copy();
    QPainter p(&tile_);
    next.paintMoving(p, QSizeF(orbSize_, orbSize_));
    painted_ = next;
    ++tileRenders_;
}

// Before the first tick glowLevel_ is -1, and the level comes from the clock instead.
int WelcomeGlowOrb::paintedLevel() const { return glowLevel_ < 0 ? glowLevelOf(pulse()) : glowLevel_; }

// Called from the paint paths, hence const with mutable caches. It also sets layersLevel_, which
// both callers use as their index right afterwards, so it must run before they draw.
void WelcomeGlowOrb::renderLayers() const {
    const int level = paintedLevel();
    const qreal dpr = devicePixelRatioF();
    // Images of another pixel ratio are useless at every level, so all of them go.
    if (layersDpr_ != dpr) {
        layers_ = {};
        layersDpr_ = dpr;
    }
    Layers& layers = layers_.at(std::size_t(level));
    layersLevel_ = level;
    // Glow and halo are made in the same call, so a present glow means the halo is there too.
    if (!layers.glow.isNull()) return;
    // Uses the level's own value rather than the live pulse, so an image fits each later pass
    // through that level.
    const double s = glowPulseOf(level);
    // The outer glow: a disc of twice the size.
    layers.glow = transparentImage(2 * orbSize_, dpr);
    {
        QPainter p(&layers.glow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.translate(orbSize_, orbSize_);
        QRadialGradient glow(QPointF(0, 0), orbSize_);
        glow.setColorAt(0.0, kit::rgb(0x8AB4F8, 0.18 + 0.14 * s));
        glow.setColorAt(0.3, kit::rgb(0x7C3AED, 0.10 + 0.08 * s));
        glow.setColorAt(0.6, kit::rgb(0x8AB4F8, 0.04 + 0.03 * s));
        glow.setColorAt(1.0, kit::rgb(0x8AB4F8, 0.0));
        p.setBrush(glow);
        p.drawEllipse(QPointF(0, 0), orbSize_, orbSize_);
    }
    // The halo: two blurred discs of 1.5 x the size.
    const double extent = haloExtent();
    layers.halo = transparentImage(2 * extent, dpr);
    {
        QPainter p(&layers.halo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.translate(extent, extent);
        // The radius of a disc 1.5 times the size: 75 for an orb of 100. At s = 1 the second
        // shadow has radius 89 and sigma 40.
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
            const double reach = BlurredDiscGradient::extent(radius, sigma);
            p.setBrush(BlurredDiscGradient::make(QPointF(0, 0), radius, sigma, shadow.color));
            p.drawEllipse(QPointF(0, 0), reach, reach);
        }
    }
}

void WelcomeGlowOrb::tick() {
    const double s = pulse();
    const int level = glowLevelOf(s);
    // The first tick always lands here, as glowLevel_ starts at -1. A full update covers the tile
    // as well.
    if (level != glowLevel_) {
        glowLevel_ = level;
        renderTile();
        update();
        Q_EMIT haloChanged();
        return;
    }
    const WelcomeOrbPainter next(rotation(), s);
    // The same test as in renderTile, made here too so that an unchanged frame asks for no
    // repaint.
    if (painted_ && !next.shouldRepaint(*painted_)) return;
    renderTile();
    update(tileRect());
}

// Spread 14 comes from the second shadow and blur 90 from the first, both at s = 1. Using one
// extent for all levels gives every halo image the same size and centre.
double WelcomeGlowOrb::haloExtent() const {
    // The wider of the two blurred discs at its largest (spread 14, blur 90).
    return std::ceil(BlurredDiscGradient::extent(0.75 * orbSize_ + 14, 45)) + 2;
}

QRect WelcomeGlowOrb::haloBounds() const {
    const double extent = haloExtent();
    // QRectF keeps the true centre: for x = 10 and width 240 it is 130, where QRect::center gives
    // 129.
    const QPointF c = QRectF(geometry()).center();
    return QRectF(c.x() - extent, c.y() - extent, 2 * extent, 2 * extent).toAlignedRect();
}

void WelcomeGlowOrb::paintHalo(QPainter& painter, const QPointF& centre) const {
    const Entrance e = entrance_ ? entrance_() : Entrance{};
    if (e.opacity <= 0.001) return;
    renderLayers();
    // The painter belongs to the page, so its opacity, transform and hints are put back at the
    // end.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(e.opacity);
    painter.translate(centre);
    painter.scale(e.scale, e.scale);
    drawCentred(painter, layers_.at(std::size_t(layersLevel_)).halo);
    painter.restore();
}

void WelcomeGlowOrb::paintEvent(QPaintEvent*) {
    const Entrance e = entrance_ ? entrance_() : Entrance{};
    if (e.opacity <= 0.001) return;
    renderLayers();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(e.opacity);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(e.scale, e.scale);
    // The glow goes first, so the tile lies on top of it.
    drawCentred(painter, layers_.at(std::size_t(layersLevel_)).glow);
    drawCentred(painter, tile_);
}

// The top-level widget and its native window can differ from the last show, for instance after
// reparenting, so the filters move to the current ones. The handle can still be null here.
void WelcomeGlowOrb::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window's exposure and state tell when nothing of it is seen.
    if (watchedTop_ != window()) {
        if (watchedTop_) watchedTop_->removeEventFilter(this);
        watchedTop_ = window();
        watchedTop_->installEventFilter(this);
    }
    if (QWindow* w = window()->windowHandle(); w != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = w;
        if (w) w->installEventFilter(this);
    }
    updateRunning();
}

void WelcomeGlowOrb::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateRunning();
    // The page was left: the kept steps go (a megabyte each).
    layers_ = {};
}

// Just listens: the event goes on to the base class in every case.
bool WelcomeGlowOrb::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == watchedWindow_ && event->type() == QEvent::Expose) ||
        (watched == watchedTop_ && event->type() == QEvent::WindowStateChange)) {
        updateRunning();
    }
    return QWidget::eventFilter(watched, event);
}

// Compares whether the orb can be seen with whether the ticker runs, and acts on a difference, so
// repeated events do no harm. A window without a native handle counts as exposed.
void WelcomeGlowOrb::updateRunning() {
    const QWindow* w = window()->windowHandle();
    const bool seen = isVisible() && !(window()->windowState() & Qt::WindowMinimized) && (!w || w->isExposed());
    if (seen == ticker_->isRunning()) return;
    if (seen) {
        ticker_->start();
        // What was painted may be a step behind the clock now.
        tick();
    } else {
        // Stops the frames but not the cycles: rotation and pulse come from the clock, so a
        // restart picks them up where they would have been.
        ticker_->stop();
    }
}

}  // namespace varnel
