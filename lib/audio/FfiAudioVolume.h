#pragma once

#include "platform/AudioVolumePort.h"

#include <QHash>
#include <QString>
#include <QTimer>
#include <memory>

namespace varnel {

class AudioBindings;

// The input volume of a device (an empty id: the default device), and the
// notice of changes made outside the application: while `changed` has a
// listener, the volumes read so far are polled every second.
class FfiAudioVolume : public AudioVolumePort {
    Q_OBJECT
public:
    explicit FfiAudioVolume(std::shared_ptr<AudioBindings> bindings, QObject* parent = nullptr);

    // 0..1; 0.0 without the native functions or when the device has no
    // readable volume (such a reading is not remembered).
    double getInputVolume(const QString& deviceId) override;
    // Clamped to 0..1; ignored without the native functions. The remembered
    // value is left as it was, so the next poll reports the change.
    void setInputVolume(const QString& deviceId, double volume) override;

    // One poll: reads every remembered device again and emits `changed` once
    // when any moved by more than 0.001.
    void pollExternalChanges();
    bool polling() const { return timer_.isActive(); }

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    void updatePolling(Qt::ConnectionType when);

    std::shared_ptr<AudioBindings> bindings_;
    QHash<QString, double> lastRead_;
    QTimer timer_;
};

}  // namespace varnel
