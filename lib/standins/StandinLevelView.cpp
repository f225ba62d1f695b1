/*
 * Draws a row of level bars in one of two modes fixed at construction. Live mode turns each
 * metrics value into a level, keeps a bounded history and repaints on arrival. Idle mode ignores
 * metrics and draws a moving wave from the clock, with a timer that runs only between show and
 * hide events. Both modes share paintEvent, which derives the number of bars from the current
 * width.
 */
#include "standins/StandinLevelView.h"

#include "core/AppLog.h"

#include <QPainter>
#include <QTimer>
#include <cmath>
#include <numbers>

namespace varnel {

namespace {
// Limits the history; at kBarStep pixels a bar, a view wider than 400 bars leaves its left part at
// the minimum height.
constexpr int kMaxLevels = 400;
constexpr int kIdleFrameMs = 33;
// rms of speech sits around 0.02..0.3: a square root spreads it over the bar.
double levelOf(const AudioMetricsV3& metrics) { return std::clamp(std::sqrt(std::max(0.0, metrics.rms)) * 1.8, 0.0, 1.0); }
}  // namespace

StandinLevelView::StandinLevelView(bool idle, QColor barColour, Clock clock, QWidget* parent)
    : QWidget(parent), idle_(idle), colour_(barColour), clock_(std::move(clock)) {
    setMinimumHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (idle_) {
        // The clock is called in idle mode only, and there it must not be empty. The timer is
        // created here but started by showEvent.
        startedMs_ = clock_();
        frames_ = new QTimer(this);
        frames_->setInterval(kIdleFrameMs);
        connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        AppLog::debugPrint(QStringLiteral("[bars_viz] idle init"));
    }
}

void StandinLevelView::setMetrics(const std::optional<AudioMetricsV3>& metrics) {
    if (idle_) return;
    if (!metrics) {
        // Clearing an empty history would change nothing on screen, so the repaint is skipped.
        if (levels_.isEmpty()) return;
        levels_.clear();
    } else {
        // An rms of 0.04 gives 0.2 * 1.8 = 0.36, and from about 0.31 the level stays at 1.
        levels_.append(levelOf(*metrics));
        if (levels_.size() > kMaxLevels) levels_.removeFirst();
    }
    update();
}

void StandinLevelView::setBackdrop(std::optional<QColor> backdrop) {
    backdrop_ = backdrop;
    // The attribute tells Qt not to clear the background first, which holds only if paintEvent
    // covers the whole widget with an opaque colour; with a translucent or absent backdrop old
    // pixels would remain.
    setAttribute(Qt::WA_OpaquePaintEvent, backdrop_ && backdrop_->alpha() == 255);
    update();
}

bool StandinLevelView::isTicking() const { return frames_ && frames_->isActive(); }

void StandinLevelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (frames_) frames_->start();
}

void StandinLevelView::hideEvent(QHideEvent* event) {
    if (frames_) frames_->stop();
    QWidget::hideEvent(event);
}

double StandinLevelView::idlePhase() const {
    const qint64 t = clock_() - startedMs_;
    // The second modulo keeps the phase in 0 to 1 even if the clock runs backwards: a t of -1
    // becomes kIdleCycleMs - 1.
    return static_cast<double>(((t % kIdleCycleMs) + kIdleCycleMs) % kIdleCycleMs) / kIdleCycleMs;
}

void StandinLevelView::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter painter(this);
    if (backdrop_) painter.fillRect(rect(), *backdrop_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    const int bars = width() / kBarStep;
    if (bars <= 0) return;
    const double mid = height() / 2.0;
    const double phase = idle_ ? 2 * std::numbers::pi * idlePhase() : 0;
    for (int i = 0; i < bars; ++i) {
        double level = 0;
        if (idle_) {
            // The sine is mapped to 0..1 first, so idle levels stay between 0.12 and 0.22; each
            // bar is 0.35 radians ahead of its left neighbour.
            level = 0.12 + 0.10 * (0.5 + 0.5 * std::sin(phase + i * 0.35));
        } else {
            // The newest value at the right edge.
            const qsizetype index = levels_.size() - (bars - i);
            // With 10 bars and 3 levels, bar 7 reads index 0 and bar 9 index 2, while bars 0 to 6
            // get a negative index and stay at level 0.
            if (index >= 0) level = levels_.at(index);
        }
        // A silent bar is still 2 pixels high, and a full one leaves 4 pixels free above and
        // below.
        const double h = std::max(2.0, level * (height() - 8));
        painter.drawRoundedRect(QRectF(i * kBarStep + 1, mid - h / 2, kBarStep - 2, h), 1.5, 1.5);
    }
}

}  // namespace varnel
