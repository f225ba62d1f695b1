/*
 * Gives each caller a new probe that delivers nothing and has nothing to close.
 */
#include "standins/StandinAudioMeter.h"

namespace varnel {

namespace {
class SilentProbe : public AudioMeterProbe {
public:
    void close() override {}
};
}  // namespace

AudioMeterProbe* StandinAudioMeter::openProbe(const QString&) { return new SilentProbe; }

}  // namespace varnel
