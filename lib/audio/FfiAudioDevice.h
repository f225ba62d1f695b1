#pragma once

#include "audio/AudioCapabilities.h"
#include "audio/AudioDeviceInfo.h"

#include <QList>
#include <memory>

namespace varnel {

class AudioBindings;

// The device list and capabilities of the native audio library.
class FfiAudioDevice {
public:
    explicit FfiAudioDevice(std::shared_ptr<AudioBindings> bindings);

    // Empty (after a console line) without the devices group, when the
    // library gives no text or the text is not a JSON list.
    QList<AudioDeviceInfo> listDevices() const;
    // All false without the native probe.
    AudioCapabilities capabilities() const;

private:
    std::shared_ptr<AudioBindings> bindings_;
};

}  // namespace varnel
