/*
 * Turns the native capability mask into four separate flags and writes them out as text.
 */
#include "audio/AudioCapabilities.h"

namespace varnel {

namespace {
QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

AudioCapabilities AudioCapabilities::fromMask(int32_t mask) {
    // Bits above the lowest four are ignored: a mask of 5 sets deviceEnum and systemLoopback only.
    return AudioCapabilities{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0};
}

QString AudioCapabilities::toString() const {
    return QStringLiteral("AudioCapabilities(deviceEnum=%1, mic=%2, systemLoopback=%3, voiceIsolationNative=%4)")
        .arg(flag(deviceEnum), flag(mic), flag(systemLoopback), flag(voiceIsolationNative));
}

}  // namespace varnel
