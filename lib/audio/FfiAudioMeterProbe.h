#pragma once

#include "audio/AudioMeterSample.h"
#include "platform/AudioMeterPort.h"

#include <functional>
#include <memory>

namespace varnel {

class WorkerPort;

// A level meter on one device, read every 30 ms in a worker of its own
// ("FfiAudioMeterProbe") that opens libosprey through the integrity check
// like the audio worker. Nothing runs until `level` (or `sample`) gets a
// listener; a device that cannot be opened, or a missing library, gives a
// probe that stays silent.
class FfiAudioMeterProbe : public AudioMeterProbe {
    Q_OBJECT
public:
    explicit FfiAudioMeterProbe(QString deviceId, QObject* parent = nullptr);
    ~FfiAudioMeterProbe() override;

    // Ends the worker: it closes its native meter, and close() waits up to
    // 80 ms for that before leaving the worker to finish alone. Runs once.
    void close() override;
    bool isClosed() const { return closed_; }
    // Runs once the probe has closed.
    void setOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

Q_SIGNALS:
    void sample(const varnel::AudioMeterSample& sample);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void start();

    QString deviceId_;
    std::unique_ptr<WorkerPort> worker_;
    bool closed_ = false;
    std::function<void()> onClosed_;
};

}  // namespace varnel
