/*
 * Paints a glow from a motion state that metrics, the active flag and a frame timer drive.
 * setMetrics() and setActive() change the inputs and call wake(); stepFrame() then advances the
 * motion until settled() lets it stop the timer, and paintEvent() only reads the result. The
 * motion counts in seconds, so the clock's milliseconds are divided by 1000 wherever it is given a
 * time.
 */
#include "standins/StandinReactiveBackground.h"

#include "dictation/BackgroundStyleController.h"
#include "screens/UiClock.h"

#include <QPainter>
#include <QRadialGradient>
#include <QTimer>
#include <algorithm>

namespace varnel {

namespace {

ReactiveBackgroundMotion::Rates standinBackgroundRates(BackgroundStyle style) {
    return style == BackgroundStyle::sphere3d ? ReactiveBackgroundMotion::sphere3d() : ReactiveBackgroundMotion::blobRays();
}

}  // namespace

StandinReactiveBackground::StandinReactiveBackground(BackgroundStyleController* styles, UiClock& clock, QWidget* parent)
    : QWidget(parent), styles_(styles), clock_(clock), motion_(ReactiveBackgroundMotion::blobRays(), clock.nowMs() / 1000.0) {
    setObjectName(QStringLiteral("home-background"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt does not clear the area first with this attribute, so paintEvent() must fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    frames_ = new QTimer(this);
    frames_->setInterval(kFrameMs);
    connect(frames_, &QTimer::timeout, this, &StandinReactiveBackground::stepFrame);
    if (styles_) {
        style_ = styles_->style();
        connect(styles_, &StoredStyleController::changed, this, &StandinReactiveBackground::followStyle);
    }
    // The initialiser list needs some rates before the style is known; this replaces them with the
    // rates of the actual style.
    motion_ = ReactiveBackgroundMotion(standinBackgroundRates(style_), clock.nowMs() / 1000.0);
}

void StandinReactiveBackground::followStyle() {
    // A change signal without a new style must not reset the running motion.
    if (!styles_ || styles_->style() == style_) return;
    style_ = styles_->style();
    // A new background starts from its own rest state.
    motion_ = ReactiveBackgroundMotion(standinBackgroundRates(style_), clock_.nowMs() / 1000.0);
    update();
}

void StandinReactiveBackground::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    wake();
}

void StandinReactiveBackground::setMetrics(const AudioMetricsV3& m) {
    // An rms of 0.1 gives 0.4, or 0.06 when silent; from 0.25 upwards the value stays at 1 before
    // the silence factor.
    const double value = std::clamp(m.rms * 4.0, 0.0, 1.0) * (m.isSilent ? 0.15 : 1.0);
    // With a target of 0.4 the level goes from 0 to 0.1, then to 0.175.
    motion_.setLevel(motion_.level() + (value - motion_.level()) * 0.25);
    if (m.isSilent) {
        motion_.setSilentCount(motion_.silentCount() + 1);
    } else {
        motion_.setSilentCount(0);
        if (m.peak > 0.15) {
            const double factor = style_ == BackgroundStyle::sphere3d ? 0.5 : 0.6;
            // A peak of 0.6 gives 0.5 * 0.6 = 0.3, or 0.25 for sphere3d. The maximum keeps a
            // weaker peak from cutting a stronger burst short.
            motion_.setBurst(std::max(motion_.burst(), std::clamp(m.peak - 0.1, 0.0, 1.0) * factor));
        }
    }
    wake();
}

double StandinReactiveBackground::glowStrength() const {
    // The weights add up to 1. Activity 1, level 0.4 and burst 0.3 give 0.18 + 0.32 + 0.35 = 0.85;
    // with all three at 0 the glow stays at 0.18.
    return std::clamp(0.18 + 0.32 * motion_.activity() + 0.5 * std::min(1.0, motion_.level() + motion_.burst()), 0.0, 1.0);
}

bool StandinReactiveBackground::isTicking() const { return frames_->isActive(); }

bool StandinReactiveBackground::settled() const {
    // The level fades only after a run of silent values; a recording that
    // ended on speech leaves it where it was, and no frame moves it again.
    const bool levelHeld = motion_.silentCount() <= ReactiveBackgroundMotion::kSilentValuesBeforeDecay;
    return !active_ && motion_.activity() < 0.002 && motion_.burst() < 0.002 && (levelHeld || motion_.level() < 0.002);
}

void StandinReactiveBackground::wake() {
    // The first step after a pause advances by at most 0.1 s.
    if (isVisible() && !frames_->isActive()) frames_->start();
    update();
}

void StandinReactiveBackground::stepFrame() {
    motion_.step(clock_.nowMs() / 1000.0, active_);
    // Tested after the step, so the last change is still painted by the update below.
    if (settled()) frames_->stop();
    update();
}

void StandinReactiveBackground::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Picks up input that arrived while hidden, when wake() does not start the timer.
    if (!settled()) frames_->start();
}

void StandinReactiveBackground::hideEvent(QHideEvent* event) {
    frames_->stop();
    QWidget::hideEvent(event);
}

void StandinReactiveBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x0B, 0x0B, 0x0F));
    const QColor tone = style_ == BackgroundStyle::sphere3d ? QColor(0x40, 0xC8, 0xE0) : QColor(0x7A, 0x6C, 0xF8);
    const QPointF centre(width() * 0.5, height() * 0.62);
    // At 800 x 600 with a burst of 0.3 the radius is 800 * 0.58 = 464.
    const double radius = std::max(width(), height()) * (0.55 + 0.1 * motion_.burst());
    QRadialGradient glow(centre, radius);
    QColor inner = tone;
    inner.setAlphaF(static_cast<float>(0.42 * glowStrength()));
    QColor mid = tone;
    mid.setAlphaF(static_cast<float>(0.12 * glowStrength()));
    // The same tone at zero alpha lets the edge fade out without shifting its colour.
    QColor outer = tone;
    outer.setAlphaF(0);
    glow.setColorAt(0, inner);
    glow.setColorAt(0.45, mid);
    glow.setColorAt(1, outer);
    p.fillRect(rect(), glow);
}

}  // namespace varnel
