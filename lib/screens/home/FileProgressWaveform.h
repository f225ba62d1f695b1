#pragma once

#include <QWidget>

namespace varnel {

class UiClock;
class VisualizerStyleController;
class VisualizerView;

// The progress picture of a file transcription: the visualizer in its
// inactive form, at most 800 px wide, whose drawn pixels are painted in the
// light accent (#8AB4F8) from the left edge up to the progress and keep
// their own colours beyond (a source-atop gradient, stops at p limited to
// 0.0001..0.9999).
class FileProgressWaveform : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 800;

    FileProgressWaveform(VisualizerStyleController& styles, UiClock& clock, QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return progress_; }
    // The tinted fraction of the width.
    double tintStop() const;
    VisualizerView* visualizer() const { return view_; }

private:
    VisualizerView* view_;
    double progress_ = 0;
};

}  // namespace varnel
