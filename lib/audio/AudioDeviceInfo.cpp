/*
 * Builds device records from the entries of a device list, filling in missing fields, and gives
 * the text form of a record and its kind.
 */
#include "audio/AudioDeviceInfo.h"

#include <utility>

namespace varnel {

QString audioDeviceKindName(AudioDeviceKind kind) {
    switch (kind) {
    case AudioDeviceKind::output: return QStringLiteral("output");
    case AudioDeviceKind::loopback: return QStringLiteral("loopback");
    case AudioDeviceKind::monitor: return QStringLiteral("monitor");
    // Input leaves the switch for the shared return below, which also answers for a value outside
    // the four.
    case AudioDeviceKind::input: break;
    }
    return QStringLiteral("input");
}

AudioDeviceInfo::AudioDeviceInfo(QString id, QString name, AudioDeviceKind kind, bool isDefault)
    : id_(std::move(id)), name_(std::move(name)), kind_(kind), isDefault_(isDefault) {}

AudioDeviceInfo AudioDeviceInfo::fromMap(const QVariantMap& map) {
    const QString kindText = map.value(QStringLiteral("kind")).toString();
    AudioDeviceKind kind = AudioDeviceKind::input;
    // The match is exact, case included: "Output" would become input.
    if (kindText == QLatin1String("output")) kind = AudioDeviceKind::output;
    else if (kindText == QLatin1String("monitor")) kind = AudioDeviceKind::monitor;
    else if (kindText == QLatin1String("loopback")) kind = AudioDeviceKind::loopback;
    // Kept as a QVariant because its text alone cannot tell a missing name from an empty one: only
    // an absent or null name becomes "unknown", an empty one stays empty.
    const QVariant name = map.value(QStringLiteral("name"));
    return AudioDeviceInfo(map.value(QStringLiteral("id")).toString(),
                           name.isValid() && !name.isNull() ? name.toString() : QStringLiteral("unknown"), kind,
                           map.value(QStringLiteral("isDefault")).toBool());
}

QString AudioDeviceInfo::toString() const {
    return QStringLiteral("AudioDeviceInfo(id=%1, name=%2, kind=%3, default=%4)")
        .arg(id_, name_, audioDeviceKindName(kind_), isDefault_ ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace varnel
