#pragma once

#include "audio/CuePlayer.h"

#include <memory>

class QAudioSink;
class QBuffer;

namespace varnel {

// The cue player over Qt Multimedia: a QAudioSink (object name
// "varnel_sound_cues") on the default output, in the WAV's own format, fed
// from a QBuffer. Qt plays it through the sound server (PulseAudio).
// Main loop only.
class QtCuePlayer : public CuePlayer {
public:
    static constexpr const char* kObjectName = "varnel_sound_cues";
    QtCuePlayer();
    ~QtCuePlayer() override;
    void play(const QByteArray& wav, double volume) override;
    void stop() override;

private:
    std::unique_ptr<QAudioSink> sink_;
    std::unique_ptr<QBuffer> buffer_;
};

}  // namespace varnel
