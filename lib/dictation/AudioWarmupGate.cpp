/*
 * Warms up the audio session only once the microphone permission is confirmed as granted, so that
 * warming up does not itself touch the microphone without it.
 */
#include "dictation/AudioWarmupGate.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "dictation/AudioSession.h"
#include "platform/PermissionsPort.h"

#include <QPointer>

namespace varnel {

QFuture<bool> AudioWarmupGate::armIfMicrophoneGranted(PermissionsPort& permissions, AudioSession& session,
                                                       std::optional<AudioEngineConfig> config) {
    // The permission answer comes later; this pointer turns null if the session is destroyed
    // first.
    QPointer<AudioSession> target(&session);
    // The session as context makes the continuation run in its thread.
    return permissions.checkMicrophone().then(&session, [target, config](PermissionStatus status) {
        if (status != PermissionStatus::granted) {
            AppLog::debugPrint(QStringLiteral("[audio-warmup-gate] skip arm: mic permission ") + enumTextForm(status) +
                               QStringLiteral(" (ожидаем granted)"));
            return false;
        }
        AppLog::debugPrint(QStringLiteral("[audio-warmup-gate] mic granted → arm"));
        try {
            if (target) target->warmUp(config);  // not awaited
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[audio-warmup-gate] arm throw на старте: ") + errorText(e));
        }
        // True means that the permission was granted, not that the warm-up succeeded.
        return true;
    });
}

}  // namespace varnel
