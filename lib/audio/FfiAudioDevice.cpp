/*
 * Asks the native audio library for its devices and its capability mask and turns both into the
 * program's own types. listDevices goes from native text through a JSON array to AudioDeviceInfo
 * entries, while capabilities decodes one integer. Both return a default value after a debug line
 * when the bindings or the native function are absent. Nothing is cached, so each call asks the
 * library again.
 */
#include "audio/FfiAudioDevice.h"

#include "audio/AudioBindings.h"
#include "core/AppLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <utility>

namespace varnel {

FfiAudioDevice::FfiAudioDevice(std::shared_ptr<AudioBindings> bindings) : bindings_(std::move(bindings)) {}

QList<AudioDeviceInfo> FfiAudioDevice::listDevices() const {
    if (!bindings_ || !bindings_->hasDevices()) {
        AppLog::debugPrint(QStringLiteral("[FfiAudioDevice] listDevices: enum недоступен (старая .so)"));
        return {};
    }
    char* text = bindings_->listDevicesJson();
    if (!text) {
        AppLog::debugPrint(QStringLiteral("[FfiAudioDevice] listDevices: native вернул NULL"));
        return {};
    }
    // Copies the text up to its terminating zero, so the native string can be given back before
    // any of the returns below.
    const QByteArray bytes(text);
    bindings_->freeText(text);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        // Valid JSON with an object at the top parses without error, so that case needs its own
        // reason.
        const QString why = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a list");
        AppLog::debugPrint(QStringLiteral("[FfiAudioDevice] listDevices: ошибка парсинга JSON: ") + why);
        return {};
    }
    QList<AudioDeviceInfo> devices;
    for (const QJsonValue& entry : doc.array()) {
        // One bad entry discards the devices already read too: an array of one object and the
        // number 5 gives an empty list.
        if (!entry.isObject()) {
            AppLog::debugPrint(QStringLiteral("[FfiAudioDevice] listDevices: ошибка парсинга JSON: an entry is not a map"));
            return {};
        }
        devices << AudioDeviceInfo::fromMap(entry.toObject().toVariantMap());
    }
    AppLog::debugPrint(QStringLiteral("[FfiAudioDevice] listDevices: %1 устройств").arg(devices.size()));
    return devices;
}

AudioCapabilities FfiAudioDevice::capabilities() const {
    if (!bindings_ || !bindings_->capabilities) {
        AppLog::debugPrint(QStringLiteral("[FfiAudioDevice] capabilities: нативная функция недоступна"));
        return {};
    }
    const int32_t mask = bindings_->capabilities();
    const AudioCapabilities caps = AudioCapabilities::fromMask(mask);
    AppLog::debugPrint(QStringLiteral("[FfiAudioDevice] capabilities=0x%1 ").arg(mask, 0, 16) + caps.toString());
    return caps;
}

}  // namespace varnel
