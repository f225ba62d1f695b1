/*
 * Builds the level view for a visualizer style and wraps it in a handle of plain functions, so the
 * owner can feed it metrics and a backdrop without knowing its class. The style picks the colour;
 * the style and the active flag together pick the idle form.
 */
#include "screens/home/LevelViewFactory.h"

#include "screens/UiClock.h"
#include "screens/kit/KitColors.h"
#include "standins/StandinLevelView.h"

namespace varnel {

namespace {
QColor styleColour(VisualizerStyle style) {
    switch (style) {
    case VisualizerStyle::scrolling: return kit::lightAccent();
    case VisualizerStyle::staticBars: return kit::white(0.85);
    case VisualizerStyle::bars: return kit::violet();
    case VisualizerStyle::neon: return kit::rgb(0x4DD0E1);
    }
    // A value outside the four cases falls back to the colour of the scrolling style.
    return kit::lightAccent();
}
}  // namespace

bool LevelViewFactory::hasIdleView(VisualizerStyle style) {
    return style == VisualizerStyle::scrolling || style == VisualizerStyle::bars;
}

LevelView LevelViewFactory::create(VisualizerStyle style, bool active, UiClock& clock, QWidget* parent) {
    // Inactive bars give true and a name ending in "-idle"; inactive neon gives false and is built
    // just as when active.
    const bool idle = !active && hasIdleView(style);
    // The view reads the time through a reference, so the clock must outlive it.
    auto* view = new StandinLevelView(idle, styleColour(style), [&clock] { return clock.nowMs(); }, parent);
    view->setObjectName(QStringLiteral("level-view-") + enumName(style) + (idle ? QStringLiteral("-idle") : QString()));
    LevelView handle;
    handle.widget = view;
    // Both functions hold the bare view pointer and must not be called after the view is deleted.
    handle.setMetrics = [view](const std::optional<AudioMetricsV3>& metrics) { view->setMetrics(metrics); };
    handle.setBackdrop = [view](std::optional<QColor> backdrop) { view->setBackdrop(backdrop); };
    return handle;
}

}  // namespace varnel
