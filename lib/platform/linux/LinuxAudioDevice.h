#pragma once

#include "platform/AudioDevicePort.h"

#include <QStringList>
#include <memory>

namespace varnel {

class FfiAudioDevice;

// The audio device port on Linux. The list and capabilities come from the
// native audio library (the sound server's sources); it selects no device
// itself and cannot move a running capture (the device the audio worker
// opened with its configuration stays in use until the next start).
// System audio is the default sink's monitor of the PulseAudio-compatible
// sound server; it is offered while that server accepts connections.
class LinuxAudioDevice : public AudioDevicePort {
public:
    // The sound server's sources; empty when the audio library or its
    // device functions are missing.
    QFuture<QList<AudioDeviceInfo>> listInputDevices() override;
    // All false without the audio library.
    AudioCapabilities capabilities() override;
    QFuture<bool> selectDevice(const QString& deviceId) override;
    void routeActiveCaptureTo(const QString& deviceId) override;
    // kSystemAudioTapDeviceId while a sound server answers on one of its
    // local sockets, else none. Prints "[LinuxAudioDevice] systemAudioSourceId=<id or none>".
    QFuture<std::optional<QString>> systemAudioSourceId() override;

    // The local sockets a sound server client would try, in order: the unix
    // entries of PULSE_SERVER, else PULSE_RUNTIME_PATH/native, else
    // XDG_RUNTIME_DIR/pulse/native.
    static QStringList serverSockets();
    // True when something accepts a connection on the socket.
    static bool socketAnswers(const QString& path);

private:
    // The device functions of the registered bindings, made on first use;
    // none when the library cannot be bound.
    FfiAudioDevice* devices();
    std::shared_ptr<FfiAudioDevice> devices_;
    bool triedDevices_ = false;
};

}  // namespace varnel
