#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace varnel {

// The platform side of the channel "com.varnel.app/permissions" until the
// shell answers it: the microphone counts as granted when a capture device
// exists (PulseAudio sources other than monitors, or ALSA capture PCMs),
// accessibility when an input event device is readable or the X server
// accepts a connection. Requests answer like the checks; the settings
// openers only log.
class StandinPermissionsHandler {
public:
    struct Answers {
        std::function<QString()> microphone;
        std::function<QString()> accessibility;
    };
    // Installs the handler with the probes above, or with given answers.
    static void install();
    static void install(Answers answers);

    static QString probeMicrophone();
    static QString probeAccessibility();
    // ALSA capture devices in a /proc/asound/pcm text ("... : capture 1").
    static bool alsaHasCapture(const QString& pcmText);
    // Non-monitor sources in "pactl list short sources" output.
    static bool pulseHasSource(const QString& shortSources);
};

}  // namespace varnel
