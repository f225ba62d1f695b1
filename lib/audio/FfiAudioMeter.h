#pragma once

#include "platform/AudioMeterPort.h"

#include <QList>
#include <QPointer>
#include <memory>

namespace varnel {

class AudioBindings;
class FfiAudioMeterProbe;

// Level meters over libosprey: each probe reads its device in a worker of
// its own, so several may run at once.
class FfiAudioMeter : public AudioMeterPort {
public:
    explicit FfiAudioMeter(std::shared_ptr<AudioBindings> bindings);
    // A probe that never reports when the library has no meter.
    AudioMeterProbe* openProbe(const QString& deviceId) override;
    // Probes opened and not closed yet.
    int openProbes() const { return static_cast<int>(probes_->size()); }

private:
    std::shared_ptr<AudioBindings> bindings_;
    // Shared with the probes' close callbacks, which may outlive the meter.
    std::shared_ptr<QList<FfiAudioMeterProbe*>> probes_ = std::make_shared<QList<FfiAudioMeterProbe*>>();
};

}  // namespace varnel
