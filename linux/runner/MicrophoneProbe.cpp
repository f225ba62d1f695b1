/*
 * Finds the microphone's status by asking the sound server first and reading the ALSA list only
 * when there is no server or no source. askPulse drives its own libpulse main loop on the calling
 * thread. The callbacks write into a Query on its stack, and the loop ends once that is marked
 * done, an error occurs or the time is up.
 */
#include "MicrophoneProbe.h"

#include <QFile>

#include <chrono>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

namespace varnel {

namespace {
struct Query {
    bool done = false;
    MicrophoneProbe::Pulse answer = MicrophoneProbe::Pulse::noAnswer;
};

// A null info, which libpulse passes when the request fails, and an empty source name both count
// as noSource, so examine goes on to the ALSA list.
void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    q->done = true;
    q->answer = info && info->default_source_name && *info->default_source_name ? MicrophoneProbe::Pulse::defaultSource
                                                                                 : MicrophoneProbe::Pulse::noSource;
}

void onState(pa_context* c, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: pa_operation_unref(pa_context_get_server_info(c, onServerInfo, q)); break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // An answer already received stands, even if the connection is lost afterwards.
        if (!q->done) {
            q->done = true;
            q->answer = MicrophoneProbe::Pulse::noServer;
        }
        break;
    default: break;
    }
}
}  // namespace

MicrophoneProbe::Pulse MicrophoneProbe::askPulse(int timeoutMs) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return Pulse::noServer;
    Query q;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "varnel-permissions");
    if (!context) {
        pa_mainloop_free(loop);
        return Pulse::noServer;
    }
    pa_context_set_state_callback(context, onState, &q);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        q.done = true;
        q.answer = Pulse::noServer;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!q.done) {
        // The rest is worked out anew each round, so a run of small events can't stretch the
        // limit. Running out leaves the initial noAnswer in place.
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (pa_mainloop_prepare(loop, static_cast<int>(left)) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0) {
            if (!q.done) q.answer = Pulse::noServer;
            break;
        }
    }
    // The callback goes first because disconnecting moves the context to PA_CONTEXT_TERMINATED;
    // after a timeout, onState would then turn noAnswer into noServer.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return q.answer;
}

bool MicrophoneProbe::alsaHasCapture(const QString& pcmText) {
    for (const QString& line : pcmText.split(u'\n')) {
        if (line.contains(QStringLiteral(": capture "))) return true;
    }
    return false;
}

MicrophoneProbe::Finding MicrophoneProbe::examine(const Options& options) {
    const Pulse pulse = options.askPulse ? options.askPulse(options.timeoutMs) : askPulse(options.timeoutMs);
    if (pulse == Pulse::defaultSource) return {QStringLiteral("granted"), PermissionGap::none};
    if (pulse == Pulse::noAnswer) return {QStringLiteral("unknown"), PermissionGap::soundServerSilent};
    QFile pcm(options.alsaPcmPath);
    if (!pcm.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("denied"),
                pulse == Pulse::noServer ? PermissionGap::noSoundServer : PermissionGap::noCaptureDevice};
    }
    if (alsaHasCapture(QString::fromUtf8(pcm.readAll()))) return {QStringLiteral("granted"), PermissionGap::none};
    return {QStringLiteral("denied"), PermissionGap::noCaptureDevice};
}

}  // namespace varnel
