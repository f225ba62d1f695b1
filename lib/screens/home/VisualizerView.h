#pragma once

#include "audio/AudioMetricsV3.h"
#include "core/enums/Enums.h"
#include "screens/home/LevelViewFactory.h"

#include <QPointer>
#include <QWidget>
#include <optional>

namespace varnel {

class UiClock;
class VisualizerStyleController;

// The audio-level picture of the main window in the style the user chose
// for the overlay: follows VisualizerStyleController and swaps its drawing
// view at once when the style changes. Active (recording) it hands each
// metrics event to the view, which alone repaints; inactive it shows the
// style's idle or still form, which reads no level. Before the first
// metrics the active view draws its rest state.
class VisualizerView : public QWidget {
    Q_OBJECT
public:
    VisualizerView(VisualizerStyleController& styles, UiClock& clock, bool active = false, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    // The newest metrics of the capture session, none before the first.
    void setMetrics(const std::optional<AudioMetricsV3>& metrics);
    // The fill behind the bars; with an opaque one a metrics repaint stays
    // inside the drawing view.
    void setBackdrop(std::optional<QColor> backdrop);
    VisualizerStyle shownStyle() const { return shownStyle_; }
    QWidget* levelView() const { return view_.widget; }
    QSize sizeHint() const override;

private:
    void rebuild();

    VisualizerStyleController& styles_;
    UiClock& clock_;
    bool active_;
    std::optional<AudioMetricsV3> metrics_;
    std::optional<QColor> backdrop_;
    VisualizerStyle shownStyle_;
    LevelView view_;
};

}  // namespace varnel
