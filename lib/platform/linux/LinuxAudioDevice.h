#pragma once

#include "platform/AudioDevicePort.h"

#include <QStringList>

namespace varnel {

// The audio device port on Linux. Device selection is not built yet: it
// lists no devices, selects none, and cannot move a running capture (the
// device the audio worker opened with its configuration stays in use).
// System audio is the default sink's monitor of the PulseAudio-compatible
// sound server; it is offered while that server accepts connections.
class LinuxAudioDevice : public AudioDevicePort {
public:
    QFuture<QVariantList> listInputDevices() override;
    QVariantMap capabilities() override { return {}; }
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
};

}  // namespace varnel
