/*
 * Owns the meter's bars, passes new values to them and paints them all with one clock reading.
 * setValues() starts a chain of delayed frames unless one is running; the chain renews itself
 * while a bar animates and then stops, so an idle strip causes no repaints of its own.
 */
#include "screens/settings/MicLevelStrip.h"

#include "screens/UiClock.h"

#include <QPainter>

namespace varnel {

namespace {
constexpr qint64 kMicStripFrameMs = 16;
}  // namespace

MicLevelStrip::MicLevelStrip(int bars, UiClock& clock, QWidget* parent)
    : QWidget(parent), clock_(&clock), bars_(static_cast<size_t>(bars)) {
    setObjectName(QStringLiteral("mic-level-bars"));
    setFixedHeight(22);
    setMinimumWidth(bars * 6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void MicLevelStrip::setValues(const std::vector<double>& values) {
    const qint64 now = clock_->nowMs();
    // Extra values are ignored, and bars without a value keep their old target.
    for (size_t i = 0; i < bars_.size() && i < values.size(); ++i) bars_[i].setValue(values[i], now);
    update();
    if (!framing_) {
        framing_ = true;
        frame(++generation_);
    }
}

void MicLevelStrip::frame(quint64 generation) {
    clock_->after(kMicStripFrameMs).then(this, [this, generation] {
        if (generation != generation_) return;
        // Repaints before the check, so the frame that finds the animation over still draws its
        // end state. A 90 ms change ends with the frame at about 96 ms.
        update();
        const qint64 now = clock_->nowMs();
        bool animating = false;
        for (const MicLevelBar& b : bars_) animating |= b.isAnimating(now);
        if (animating) frame(generation);
        else framing_ = false;
    });
}

void MicLevelStrip::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qint64 now = clock_->nowMs();
    const int n = barCount();
    if (n < 1) return;
    // The first bar at the left edge, the last at the right, evenly between.
    const double step = n > 1 ? (width() - 4.0) / (n - 1) : 0.0;
    for (int i = 0; i < n; ++i) bars_[static_cast<size_t>(i)].paint(p, QRectF(i * step, 0, 4.0, height()), now);
}

}  // namespace varnel
