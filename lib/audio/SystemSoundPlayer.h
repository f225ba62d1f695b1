#pragma once

#include <QString>

namespace varnel {

// Plays a sound of the desktop's sound theme by its event id ("bell",
// "complete", …); throws with the sound system's reason on failure.
class SystemSoundPlayer {
public:
    virtual ~SystemSoundPlayer() = default;
    virtual void play(const QString& eventId) = 0;
};

}  // namespace varnel
