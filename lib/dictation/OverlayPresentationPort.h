#pragma once

#include "dictation/OverlayPresentationState.h"
#include "dictation/OverlayTranscriptPreview.h"
#include "platform/MethodChannel.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <functional>
#include <optional>

namespace varnel {

// The transport of every overlay presentation call: methods on the window
// channel "com.varnel.app/window", each waiting for the shell's answer and
// letting a channel failure through to its caller.
class OverlayPresentationPort {
public:
    static constexpr const char* kChannel = "com.varnel.app/window";

    OverlayPresentationPort();

    // Transcript previews, native paste and the overlay's own life cycle.
    bool supportsTranscriptPreview() const { return true; }
    bool supportsNativePaste() const { return true; }
    bool ownsOverlayLifecycle() const { return true; }

    // "showRecordingOverlay" with the mode label.
    QFuture<void> show(const OverlayPresentationState& state);
    QFuture<void> hide();
    // "showOverlayProcessing", without argument (the shell has its own label).
    QFuture<void> showProcessing(const QString& label);
    QFuture<void> updateWaveform(const QList<double>& levels);
    // "setOverlayDecodesBehind" with a bool.
    QFuture<void> setDecodesBehind(bool behind);
    // {"rgba","width","height"}; without argument when there is no image or
    // a side is below 1.
    QFuture<void> setModeIcon(const std::optional<QByteArray>& rgba, int width, int height);
    QFuture<void> updateTranscript(const OverlayTranscriptPreview& preview);
    // The shell captures the target application and calls back over the
    // channel by itself: both do nothing.
    void setCallbacks(std::function<void()> onCancel, std::function<void()> onStop);
    void setTargetWindow(const QString& windowId);

private:
    QFuture<void> call(const QString& method, const QVariant& argument = QVariant());

    MethodChannel channel_;
};

}  // namespace varnel
