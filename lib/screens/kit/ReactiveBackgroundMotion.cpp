/*
 * Advances the values that drive an animated background, scaling each change by the time since the
 * last frame.
 */
#include "screens/kit/ReactiveBackgroundMotion.h"

#include <algorithm>

namespace varnel {

ReactiveBackgroundMotion::ReactiveBackgroundMotion(Rates rates, double nowSeconds) : rates_(rates), lastFrame_(nowSeconds) {}

void ReactiveBackgroundMotion::step(double nowSeconds, bool active) {
    // A clock that steps back gives 0 and a 2 s gap gives 0.1; the rest of the gap is dropped.
    const double dt = std::clamp(nowSeconds - lastFrame_, 0.0, 0.1);
    lastFrame_ = nowSeconds;
    time_ += dt;
    const double target = active ? 1.0 : 0.0;
    // Closes part of the distance to the target: with dt 0.1, activity goes from 0 to 0.3, then
    // 0.51.
    activity_ = std::clamp(activity_ + (target - activity_) * 3.0 * dt, 0.0, 1.0);
    burst_ *= std::max(0.0, 1.0 - rates_.burstDecay * dt);
    if (silentCount_ > kSilentValuesBeforeDecay) level_ *= std::max(0.0, 1.0 - rates_.levelDecay * dt);
}

}  // namespace varnel
