/*
 * Turns elapsed time into a triangle wave and hands each value to the setter; a duration of -1
 * keeps the clock running until it is stopped.
 */
#include "OverlayPulseAnimation.h"

#include <optional>

namespace varnel {

OverlayPulseAnimation::OverlayPulseAnimation(qreal from, qreal to, int periodMs, Setter setter, QObject* parent)
    : QAbstractAnimation(parent), from_(from), to_(to), periodMs_(periodMs), setter_(std::move(setter)) {}

std::optional<qreal> OverlayPulseAnimation::valueAt(qint64 msSinceStart) const {
    if (msSinceStart < delayMs_) return std::nullopt;
    // With a period of 500, 750 ms after the delay gives (1000 - 750) / 500 = 0.5, halfway back.
    // The period must not be 0.
    const qint64 t = (msSinceStart - delayMs_) % (2 * static_cast<qint64>(periodMs_));
    const qreal progress = t < periodMs_ ? qreal(t) / periodMs_ : qreal(2 * periodMs_ - t) / periodMs_;
    return from_ + (to_ - from_) * progress;
}

void OverlayPulseAnimation::updateCurrentTime(int currentTime) {
    if (const auto v = valueAt(currentTime)) setter_(*v);
}

}  // namespace varnel
