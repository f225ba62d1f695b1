#pragma once

#include "platform/PlaybackState.h"
#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// The play/pause button of a player bar: a filled play or pause icon in
// grey #9CA3AF, or, when the recording is unavailable, a grey error icon at
// 40 % opacity with no action and the tooltip that says the file is gone.
class RecordPlayButton : public KitControl {
    Q_OBJECT
public:
    RecordPlayButton(int iconSize, std::function<void()> onTap, QWidget* parent = nullptr);
    void setStatus(AudioPlaybackStatus status);
    AudioPlaybackStatus status() const { return status_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;
    void changeEvent(QEvent* event) override;

private:
    void refreshTexts();

    int iconSize_;
    std::function<void()> onTap_;
    AudioPlaybackStatus status_ = AudioPlaybackStatus::idle;
};

}  // namespace varnel
