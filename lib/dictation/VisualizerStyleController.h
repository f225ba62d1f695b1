#pragma once

#include "core/enums/Enums.h"
#include "dictation/StoredStyleController.h"

namespace varnel {

// The level visualizer the screens show, stored under "visualizer_style"
// (fallback staticBars, lines "[viz_style] …"). One instance for the run.
class VisualizerStyleController : public StoredStyleController {
    Q_OBJECT
public:
    explicit VisualizerStyleController(std::shared_ptr<PreferencesStore> prefs,
                                       VisualizerStyle initial = VisualizerStyle::staticBars, QObject* parent = nullptr);
    VisualizerStyle style() const;
    QFuture<void> setStyle(VisualizerStyle style);
};

}  // namespace varnel
