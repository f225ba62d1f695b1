#pragma once

#include "screens/settings/AudioInputServices.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QLabel;
class QSlider;

namespace varnel {

class AudioMeterProbe;
class ClockTicker;
class MicLevelBar;
class MicLevelStrip;
class TranscriptionOrchestrator;

// "Microphone sensitivity": a live meter of the chosen microphone (30 bars
// from its peak, redrawn every 90 ms; samples only raise the stored peak)
// and a 0..100 slider for its system input volume, enabled once the volume
// was read. The meter stays closed while a dictation records; the slider
// applies 60 ms after the thumb rests and once at release, and follows
// changes made outside the program while the thumb is not held.
class MicSensitivitySection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBars = 30;

    MicSensitivitySection(AudioInputServices services, std::optional<QString> deviceId, QWidget* parent = nullptr);
    ~MicSensitivitySection() override;

    // A new device from the general page: the meter closes, then a refresh.
    void setDeviceId(const std::optional<QString>& deviceId);
    const std::optional<QString>& deviceId() const { return deviceId_; }

    // The three steps of the audio input settings.
    QFuture<void> refresh();
    QFuture<void> loadInputVolume();
    void applyInputVolume(double percent);

    // State, for the tests and the benchmark.
    double peak() const { return peak_; }
    const std::array<double, kBars>& bars() const { return bars_; }
    double sliderValue() const { return sliderValue_; }
    bool volumeLoaded() const { return volumeLoaded_; }
    bool isDragging() const { return dragging_; }
    bool isPaused() const { return paused_; }
    bool meterOpen() const { return probe_ != nullptr; }
    bool refreshTimerRunning() const;
    bool watchingVolume() const { return static_cast<bool>(volumeChanges_); }
    int generation() const { return generation_; }
    // Redraws the state asked for (one per refresh tick, none per sample).
    int redraws() const { return redraws_; }
    QSlider* slider() const { return slider_; }
    const MicLevelBar& bar(int index) const;
    MicLevelStrip* strip() const { return strip_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void bindOrchestrator();
    void onOrchestratorChanged();
    void openMeter();
    void closeMeter();
    void tick();
    void watchVolume();
    void onSliderMoved(int position);
    void onSliderReleased();
    void onSliderValueChanged(int position);
    void showSlider();
    void retranslate();

    AudioInputServices services_;
    std::optional<QString> deviceId_;
    std::shared_ptr<TranscriptionOrchestrator> orchestrator_;
    QMetaObject::Connection orchestratorChanges_;
    AudioMeterProbe* probe_ = nullptr;
    QMetaObject::Connection volumeChanges_;
    ClockTicker* refreshTimer_;
    quint64 applyGeneration_ = 0;
    double peak_ = 0.0;
    std::array<double, kBars> bars_{};
    double sliderValue_ = 100.0;
    bool volumeLoaded_ = false;
    bool dragging_ = false;
    bool paused_ = false;
    bool settingSlider_ = false;
    int generation_ = 0;
    int redraws_ = 0;
    QLabel* title_;
    MicLevelStrip* strip_;
    QSlider* slider_;
};

}  // namespace varnel
