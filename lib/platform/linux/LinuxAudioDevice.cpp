/*
 * Answers device questions through a wrapper over the native audio bindings, made on first need,
 * and finds out whether system audio is on offer by probing the sound server's local sockets. The
 * queries do their work on the calling thread and then wrap the outcome in a future. The socket
 * walk follows the order of the candidate list and stops at the first path that accepts; its
 * outcome is not kept, so a later query probes again.
 */
#include "platform/linux/LinuxAudioDevice.h"

#include "audio/AudioBindings.h"
#include "audio/AudioEngineConfig.h"
#include "audio/FfiAudioDevice.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"

#include <QRegularExpression>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace varnel {

// The flag is set before the attempt, so a failed binding is logged once and not tried again;
// later calls return null at once. The pointer stays owned by devices_, and callers must check it.
FfiAudioDevice* LinuxAudioDevice::devices() {
    if (!triedDevices_) {
        triedDevices_ = true;
        try {
            devices_ = std::make_shared<FfiAudioDevice>(ServiceLocator::get<AudioBindings>());
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[LinuxAudioDevice] аудио-библиотека недоступна: ") + QString::fromUtf8(e.what()));
        }
    }
    return devices_.get();
}

QFuture<QList<AudioDeviceInfo>> LinuxAudioDevice::listInputDevices() {
    FfiAudioDevice* d = devices();
    return readyFuture(d ? d->listDevices() : QList<AudioDeviceInfo>());
}

AudioCapabilities LinuxAudioDevice::capabilities() {
    FfiAudioDevice* d = devices();
    return d ? d->capabilities() : AudioCapabilities();
}

QFuture<bool> LinuxAudioDevice::selectDevice(const QString&) { return readyFuture(false); }

void LinuxAudioDevice::routeActiveCaptureTo(const QString& deviceId) {
    AppLog::debugPrint(QStringLiteral("[FfiAudioDevice] routeActiveCaptureTo не поддержан: ") + deviceId);
}

QStringList LinuxAudioDevice::serverSockets() {
    QStringList sockets;
    const QString servers = qEnvironmentVariable("PULSE_SERVER");
    // A non-blank PULSE_SERVER decides alone: when it names no local socket the list comes back
    // empty, and the two runtime directories below are not tried.
    if (!servers.trimmed().isEmpty()) {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        // For example "{ab12}unix:/run/p" loses its braces, then its "unix:" prefix, and adds
        // "/run/p"; "tcp:host" does not start with a slash and is left out.
        for (QString entry : servers.split(blanks, Qt::SkipEmptyParts)) {
            // An entry may be bound to one machine: "{machine-id}unix:/path".
            if (entry.startsWith(u'{')) {
                const qsizetype close = entry.indexOf(u'}');
                if (close < 0) continue;
                entry = entry.mid(close + 1);
            }
            if (entry.startsWith(QLatin1String("unix:"))) entry = entry.mid(5);
            if (entry.startsWith(u'/')) sockets << entry;
        }
        return sockets;
    }
    const QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH");
    if (!runtime.isEmpty()) {
        sockets << runtime + QStringLiteral("/native");
        return sockets;
    }
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) sockets << xdg + QStringLiteral("/pulse/native");
    return sockets;
}

bool LinuxAudioDevice::socketAnswers(const QString& path) {
    const QByteArray bytes = path.toLocal8Bit();
    sockaddr_un address{};
    // The path must be shorter than sun_path, so that a byte of the zero-filled address remains as
    // its terminator: with Linux's 108-byte array, at most 107 bytes.
    if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    // SOCK_CLOEXEC keeps the descriptor from leaking into a program started at the same moment.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A local connect answers at once: accepted, or refused when no server listens.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

QFuture<std::optional<QString>> LinuxAudioDevice::systemAudioSourceId() {
    std::optional<QString> id;
    for (const QString& socket : serverSockets()) {
        if (socketAnswers(socket)) {
            id = kSystemAudioTapDeviceId;
            break;
        }
    }
    AppLog::debugPrint(QStringLiteral("[LinuxAudioDevice] systemAudioSourceId=") + id.value_or(QStringLiteral("none")));
    return readyFuture(id);
}

}  // namespace varnel
