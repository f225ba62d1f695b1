#pragma once

#include "audio/AudioMetricsV3.h"
#include "core/enums/Enums.h"

#include <QColor>
#include <functional>
#include <optional>

class QWidget;

namespace varnel {

class UiClock;

// The drawing view of one visualizer style and form, with the calls its
// owner makes on it. The styles' own views are not built yet: every style
// gets the stand-in level view, the idle form for the inactive scrolling
// and bars styles, a still form for the inactive static-bars and neon ones.
struct LevelView {
    QWidget* widget = nullptr;
    std::function<void(const std::optional<AudioMetricsV3>&)> setMetrics;
    std::function<void(std::optional<QColor>)> setBackdrop;
};

class LevelViewFactory {
public:
    static LevelView create(VisualizerStyle style, bool active, UiClock& clock, QWidget* parent);
    // Whether the style's inactive form is a separate idle view with its own
    // timeline (scrolling and bars).
    static bool hasIdleView(VisualizerStyle style);
};

}  // namespace varnel
