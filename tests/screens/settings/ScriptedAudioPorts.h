/*
 * Lets a test decide what the meter, volume and device ports answer. The meter remembers the
 * probes it hands out, and its open() filters them to those not yet closed, which shows the device
 * being metered. Volume writes go into a log while reads come from a separate table, so a write
 * does not change what is read back. A device listing fails, waits or answers at once, depending
 * on two flags read at each call.
 */
#pragma once

// Audio ports whose answers the test gives: probes it feeds by hand, a
// volume it changes "outside" the program, a device list that may fail.
#include "core/Async.h"
#include "platform/AudioDevicePort.h"
#include "platform/AudioMeterPort.h"
#include "platform/AudioVolumePort.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QPromise>

#include <memory>

#include <stdexcept>

namespace varnel::test {

class ScriptedProbe : public AudioMeterProbe {
public:
    explicit ScriptedProbe(QString device) : device(std::move(device)) {}
    void close() override { closed = true; }
    // send(0.5) emits 0.5 and 0.35.
    void send(double peak) { Q_EMIT level(peak, peak * 0.7); }
    QString device;
    bool closed = false;
};

class ScriptedMeter : public AudioMeterPort {
public:
    AudioMeterProbe* openProbe(const QString& deviceId) override {
        auto* probe = new ScriptedProbe(deviceId);
        probes << probe;
        // The list holds plain pointers, so a destroyed probe must leave it before open() walks it
        // again.
        QObject::connect(probe, &QObject::destroyed, [this, probe] { probes.removeAll(probe); });
        return probe;
    }
    QList<ScriptedProbe*> open() const {
        QList<ScriptedProbe*> out;
        for (ScriptedProbe* p : probes) {
            if (!p->closed) out << p;
        }
        return out;
    }
    QList<ScriptedProbe*> probes;
};

class ScriptedVolume : public AudioVolumePort {
public:
    double getInputVolume(const QString& deviceId) override { return volumes.value(deviceId, 0.0); }
    void setInputVolume(const QString& deviceId, double volume) override { sets << qMakePair(deviceId, volume); }
    // receivers() is protected in QObject, hence this accessor.
    int listeners() const { return receivers(SIGNAL(changed())); }
    void changeOutside(const QString& deviceId, double volume) {
        volumes[deviceId] = volume;
        Q_EMIT changed();
    }
    QHash<QString, double> volumes;
    QList<QPair<QString, double>> sets;
};

class ScriptedDevices : public AudioDevicePort {
public:
    QFuture<QList<AudioDeviceInfo>> listInputDevices() override {
        ++listings;
        // Failure is tested first: with both flags set nothing is held.
        if (fail) return failedFuture<QList<AudioDeviceInfo>>(std::make_exception_ptr(std::runtime_error("no server")));
        if (hold) {
            held = std::make_shared<QPromise<QList<AudioDeviceInfo>>>();
            held->start();
            return held->future();
        }
        return readyFuture(devices);
    }
    AudioCapabilities capabilities() override { return {}; }
    QFuture<bool> selectDevice(const QString&) override { return readyFuture(true); }
    void routeActiveCaptureTo(const QString&) override {}
    QList<AudioDeviceInfo> devices;
    bool fail = false;
    // A held listing answers when the test finishes `held`.
    bool hold = false;
    std::shared_ptr<QPromise<QList<AudioDeviceInfo>>> held;
    int listings = 0;
};

}  // namespace varnel::test
