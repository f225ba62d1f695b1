#pragma once

#include <QByteArray>

namespace varnel {

// Plays one short WAV from memory at a time: play stops what is playing and
// starts the new bytes from their beginning. Both throw on failure (the
// error's text is what the sound service logs).
class CuePlayer {
public:
    virtual ~CuePlayer() = default;
    virtual void play(const QByteArray& wav, double volume) = 0;
    virtual void stop() = 0;
};

}  // namespace varnel
