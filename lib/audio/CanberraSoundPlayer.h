#pragma once

#include "audio/SystemSoundPlayer.h"

struct ca_context;

namespace varnel {

// System sounds through libcanberra over the XDG sound theme (played by the
// sound server). The context is made on the first sound, with the
// application's name and id. Main loop only.
class CanberraSoundPlayer : public SystemSoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(const QString& eventId) override;

private:
    ca_context* context_ = nullptr;
};

}  // namespace varnel
