#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <functional>

namespace varnel {

// Whether the microphone can be used, as far as Linux tells: "granted" when
// a PulseAudio-compatible server answers with a default source (a monitor
// counts), else — no server, or a server without a source — "granted" when
// the ALSA capture list names a capture device, else "denied"; "unknown"
// when the server does not answer within the time limit. Blocking: run it
// off the main loop.
class MicrophoneProbe {
public:
    enum class Pulse { defaultSource, noSource, noServer, noAnswer };

    struct Options {
        QString alsaPcmPath = QStringLiteral("/proc/asound/pcm");
        int timeoutMs = 2000;
        // The sound-server question; empty: askPulse.
        std::function<Pulse(int timeoutMs)> askPulse;
    };

    // The status with what is missing: a silent server is soundServerSilent;
    // no server and no ALSA list at all noSoundServer; no capture device
    // anywhere noCaptureDevice.
    struct Finding {
        QString status;
        PermissionGap gap = PermissionGap::none;
    };
    static Finding examine(const Options& options);
    static QString check(const Options& options) { return examine(options).status; }

    // Asks the server that PULSE_SERVER (or the usual places) names.
    static Pulse askPulse(int timeoutMs);
    // A capture device in a /proc/asound/pcm text ("... : capture 1").
    static bool alsaHasCapture(const QString& pcmText);
};

}  // namespace varnel
