#pragma once

#include "audio/CuePlayer.h"

#include <memory>

class QAudioSink;

namespace varnel {

// The cue player over Qt Multimedia: a QAudioSink (object name
// "varnel_sound_cues") on the default output, in the WAV's own format, the
// whole cue written to it at once. Qt plays it through the sound server
// (PulseAudio). Main loop only.
class QtCuePlayer : public CuePlayer {
public:
    static constexpr const char* kObjectName = "varnel_sound_cues";
    QtCuePlayer();
    ~QtCuePlayer() override;
    void play(const QByteArray& wav, double volume) override;
    void stop() override;

private:
    std::unique_ptr<QAudioSink> sink_;
};

}  // namespace varnel
