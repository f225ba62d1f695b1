#pragma once

#include "platform/PlaybackState.h"

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QSlider;

namespace varnel {

class PlaybackHandle;
class RecordPlayButton;
class RecordPlaybackService;

// Play/pause, a seek slider and "mm:ss / mm:ss" for one record's audio. It
// takes the shared handle of its path when made and gives it back when it
// goes; every view of the same path shows the same playback. Full size: a
// 32 px icon and a 220 px slider; compact: 22 px and 70 px.
class RecordPlayerBar : public QWidget {
    Q_OBJECT
public:
    // Without a service, the registry's RecordPlaybackService.
    RecordPlayerBar(QString path, bool compact, bool ownRecording, std::shared_ptr<RecordPlaybackService> service = {},
                    QWidget* parent = nullptr);
    ~RecordPlayerBar() override;

    const PlaybackState& playback() const { return playback_; }
    PlaybackHandle* handle() const { return handle_.get(); }
    RecordPlayButton* playButton() const { return button_; }
    QSlider* slider() const { return slider_; }
    QLabel* timesLabel() const { return times_; }
    // The recording's length as the record gives it: shown as the duration
    // until the player knows the file's own.
    void setRecordedDuration(qint64 ms);

    static constexpr int kSliderSteps = 10000;
    // "mm:ss / mm:ss", minutes within the hour (1 h 5 min 3 s reads 05:03).
    static QString timeText(qint64 ms);
    // The duration falls back to the recorded one while the file is not loaded.
    static QString timesText(const PlaybackState& state, qint64 recordedMs = 0);
    // Position over duration, clamped to 0..1; 0 while the duration is under 1 ms.
    static double sliderFraction(const PlaybackState& state);

private:
    void show(const PlaybackState& state);
    void seekToSlider(int value);

    QString path_;
    std::shared_ptr<RecordPlaybackService> service_;
    std::shared_ptr<PlaybackHandle> handle_;
    PlaybackState playback_;
    qint64 recordedMs_ = 0;
    RecordPlayButton* button_;
    QSlider* slider_;
    QLabel* times_;
};

}  // namespace varnel
