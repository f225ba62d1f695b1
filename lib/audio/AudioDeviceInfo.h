#pragma once

#include "core/enums/AudioEnums.h"

#include <QString>
#include <QVariantMap>

namespace varnel {

QString audioDeviceKindName(AudioDeviceKind kind);

// One input device of the native device list.
class AudioDeviceInfo {
public:
    AudioDeviceInfo(QString id, QString name, AudioDeviceKind kind, bool isDefault);

    // One entry of the list: a missing id is empty, a missing name "unknown",
    // a kind other than "output", "monitor" or "loopback" (or none) input.
    static AudioDeviceInfo fromMap(const QVariantMap& map);

    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    AudioDeviceKind kind() const { return kind_; }
    bool isDefault() const { return isDefault_; }

    // "AudioDeviceInfo(id=…, name=…, kind=…, default=…)"
    QString toString() const;

    bool operator==(const AudioDeviceInfo& other) const = default;

private:
    QString id_;
    QString name_;
    AudioDeviceKind kind_;
    bool isDefault_;
};

}  // namespace varnel
