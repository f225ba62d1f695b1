#pragma once

#include "audio/AudioMetricsV3.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QTimer;

namespace varnel {

// The level picture of every visualizer style until the dictation flow's
// own drawing views land: one bar per 6 px whose heights follow the newest
// AudioMetricsV3.rms values from right to left. Before the first metrics it
// draws its rest state (flat 2 px bars). The idle form reads no level: a
// slow wave moved by its own repeating 4 s timeline, started when it is set
// up (console line "[bars_viz] idle init") and stopped with it; its frame
// timer runs only while the view is shown, so a hidden window is not woken
// (the wave's position follows the clock, not the frames). With a backdrop
// it paints its whole rectangle, so its repaints stay its own.
class StandinLevelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarStep = 6;
    static constexpr int kIdleCycleMs = 4000;
    static constexpr int kHeight = 88;
    // Milliseconds of the screen's clock.
    using Clock = std::function<qint64()>;

    StandinLevelView(bool idle, QColor barColour, Clock clock, QWidget* parent = nullptr);

    void setMetrics(const std::optional<AudioMetricsV3>& metrics);
    void setBackdrop(std::optional<QColor> backdrop);
    bool isIdle() const { return idle_; }
    bool hasMetrics() const { return !levels_.isEmpty(); }
    int paintCount() const { return paints_; }
    // The idle wave's position in its cycle, 0..1.
    double idlePhase() const;
    // True while the idle wave's frame timer runs.
    bool isTicking() const;
    QSize sizeHint() const override { return {320, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool idle_;
    QColor colour_;
    Clock clock_;
    qint64 startedMs_ = 0;
    std::optional<QColor> backdrop_;
    QList<double> levels_;  // newest last, 0..1
    QTimer* frames_ = nullptr;
    int paints_ = 0;
};

}  // namespace varnel
