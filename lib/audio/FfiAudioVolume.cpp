/*
 * Reads and sets input volumes through the bindings and notices changes by comparing readings.
 * Every successful getInputVolume stores its value in lastRead_, which is both the list of devices
 * to poll and the baseline for the next comparison. Connecting to or disconnecting from the
 * changed signal leads to updatePolling, which runs the timer only while someone listens.
 */
#include "audio/FfiAudioVolume.h"

#include "audio/AudioBindings.h"
#include "core/AppLog.h"

#include <QMetaMethod>
#include <algorithm>
#include <cmath>
#include <utility>

namespace varnel {

FfiAudioVolume::FfiAudioVolume(std::shared_ptr<AudioBindings> bindings, QObject* parent)
    : AudioVolumePort(parent), bindings_(std::move(bindings)) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &FfiAudioVolume::pollExternalChanges);
}

double FfiAudioVolume::getInputVolume(const QString& deviceId) {
    if (!bindings_ || !bindings_->hasVolume()) return 0.0;
    const float raw = bindings_->inputVolume(deviceId);
    // Written as a negation so that NaN is refused along with negative values; both return before
    // the remembered value is touched.
    if (!(raw >= 0.0f)) {
        AppLog::debugPrint(QStringLiteral("[FfiAudioVolume] getInputVolume(%1) → -1 (read-only/недоступно) → 0.0").arg(deviceId));
        return 0.0;
    }
    const double v = std::clamp(static_cast<double>(raw), 0.0, 1.0);
    lastRead_.insert(deviceId, v);
    return v;
}

void FfiAudioVolume::setInputVolume(const QString& deviceId, double volume) {
    if (!bindings_ || !bindings_->hasVolume()) {
        AppLog::debugPrint(QStringLiteral("[FfiAudioVolume] volume недоступен — setInputVolume no-op"));
        return;
    }
    // NaN needs its own case, because std::clamp compares false on both sides and would pass it
    // through.
    const double v = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    const int32_t rc = bindings_->setInputVolume(deviceId, static_cast<float>(v));
    AppLog::debugPrint(QStringLiteral("[FfiAudioVolume] setInputVolume(%1) vol=%2 rc=%3").arg(deviceId).arg(v).arg(rc));
}

void FfiAudioVolume::pollExternalChanges() {
    if (lastRead_.isEmpty()) return;
    bool any = false;
    // The keys are copied first because getInputVolume inserts into lastRead_ during the loop.
    const QList<QString> ids = lastRead_.keys();
    for (const QString& id : ids) {
        // Taken before the new reading overwrites it. From 0.50 to 0.80 counts as a change, from
        // 0.50 to 0.5005 does not.
        const double old = lastRead_.value(id, -1.0);
        const double now = getInputVolume(id);
        if (std::abs(now - old) > 0.001) {
            AppLog::debugPrint(QStringLiteral("[FfiAudioVolume] volume changed externally: deviceId=%1 %2 → %3")
                                   .arg(id).arg(old).arg(now));
            any = true;
        }
    }
    if (any) Q_EMIT changed();
}

void FfiAudioVolume::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&AudioVolumePort::changed)) updatePolling(Qt::AutoConnection);
}

void FfiAudioVolume::disconnectNotify(const QMetaMethod& signal) {
    // An invalid method: every connection of the object went at once. A
    // disconnect may still hold the signal lock here (a disconnect by its
    // connection handle does), so the listeners are counted afterwards.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&AudioVolumePort::changed)) updatePolling(Qt::QueuedConnection);
}

void FfiAudioVolume::updatePolling(Qt::ConnectionType when) {
    // connectNotify may come from another thread; the timer lives on ours.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const bool listened = isSignalConnected(QMetaMethod::fromSignal(&AudioVolumePort::changed));
            // Starting an active timer would restart its interval, so a further listener leaves it
            // running.
            if (listened && !timer_.isActive()) timer_.start();
            if (!listened) timer_.stop();
        },
        when);
}

}  // namespace varnel
