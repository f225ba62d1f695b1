/*
 * Shows a device's input as a peak that jumps up and falls back in steps. Samples from the probe
 * can only raise the shared level, and the ticker's decay lowers it. Both ask for a repaint only
 * when they change the level, and both leave a hidden bar alone.
 */
#include "screens/settings/DeviceLevelBar.h"

#include "platform/AudioMeterPort.h"
#include "screens/kit/KitColors.h"
#include "screens/settings/ClockTicker.h"

#include <QPainter>

#include <algorithm>

namespace varnel {

namespace {
constexpr qint64 kDeviceBarDecayMs = 70;
constexpr double kDeviceBarDecay = 0.7;
constexpr double kDeviceBarFloor = 0.01;
constexpr double kDeviceBarGain = 3.0;
constexpr double kDeviceBarGreenAbove = 0.02;
}  // namespace

DeviceLevelBar::DeviceLevelBar(const QString& deviceId, std::shared_ptr<AudioMeterPort> meter, UiClock& clock, QWidget* parent)
    : QWidget(parent), deviceId_(deviceId), ticker_(new ClockTicker(clock, kDeviceBarDecayMs, [this] { decay(); }, this)) {
    setObjectName(QStringLiteral("device-level-bar"));
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // With no meter or no probe the level stays 0 and only the track is drawn.
    if (meter) {
        probe_ = meter->openProbe(deviceId);
        if (probe_) connect(probe_, &AudioMeterProbe::level, this, [this](double peak, double) { onSample(peak); });
    }
    ticker_->start();
}

DeviceLevelBar::~DeviceLevelBar() {
    ticker_->stop();
    if (probe_) {
        // Disconnected before closing, so no sample reaches a bar that is being destroyed; the bar
        // also deletes the probe itself.
        disconnect(probe_, nullptr, this, nullptr);
        probe_->close();
        delete probe_;
    }
}

void DeviceLevelBar::onSample(double peak) {
    // Written as a negated comparison so that a NaN peak is rejected too.
    if (!isVisible() || !(peak > level_)) return;
    level_ = peak;
    update();
}

void DeviceLevelBar::decay() {
    // Stopping at the floor ends the repaints of a quiet bar; above it, 0.5 falls to 0.35, then
    // 0.245.
    if (!isVisible() || level_ <= kDeviceBarFloor) return;
    level_ *= kDeviceBarDecay;
    update();
}

// A level of 0.2 fills 0.6 of the bar; from a third upwards it is full.
double DeviceLevelBar::fillFraction() const { return std::clamp(level_ * kDeviceBarGain, 0.0, 1.0); }

QColor DeviceLevelBar::fillColor() const {
    return fillFraction() > kDeviceBarGreenAbove ? kit::success() : kit::white(0.24);
}

void DeviceLevelBar::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), 4);
    p.setBrush(kit::white(0.12));
    p.drawRoundedRect(track, 2, 2);
    const double fill = fillFraction();
    if (fill <= 0.0) return;
    p.setBrush(fillColor());
    // At least 4 px, twice the corner radius, so a tiny fill is still a round dot: 0.01 of 200 px
    // would be 2 px.
    p.drawRoundedRect(QRectF(0, 0, std::max(4.0, track.width() * fill), 4), 2, 2);
}

}  // namespace varnel
