/*
 * Turns overlay calls into named methods on the window channel, with the arguments packed as
 * variants. The public methods that return a future go through call, which waits for the answer
 * and throws its value away. A failed channel call skips that step and reaches the caller as a
 * failed future; nothing is retried or printed here, and whether the overlay is showing is not
 * checked.
 */
#include "dictation/OverlayPresentationPort.h"

namespace varnel {

OverlayPresentationPort::OverlayPresentationPort() : channel_(QString::fromLatin1(kChannel)) {}

QFuture<void> OverlayPresentationPort::call(const QString& method, const QVariant& argument) {
    return channel_.invokeMethod(method, argument).then([](const QVariant&) {});
}

QFuture<void> OverlayPresentationPort::show(const OverlayPresentationState& state) {
    return call(QStringLiteral("showRecordingOverlay"), state.modeLabel);
}

QFuture<void> OverlayPresentationPort::hide() { return call(QStringLiteral("hideRecordingOverlay")); }

QFuture<void> OverlayPresentationPort::showProcessing(const QString&) {
    return call(QStringLiteral("showOverlayProcessing"));
}

QFuture<void> OverlayPresentationPort::setDecodesBehind(bool behind) {
    return call(QStringLiteral("setOverlayDecodesBehind"), behind);
}

QFuture<void> OverlayPresentationPort::updateWaveform(const QList<double>& levels) {
    QVariantList list;
    list.reserve(levels.size());
    for (double v : levels) list << v;
    return call(QStringLiteral("updateOverlayWaveform"), list);
}

QFuture<void> OverlayPresentationPort::setModeIcon(const std::optional<QByteArray>& rgba, int width, int height) {
    // Bytes with a width of 0 are sent as no image at all, so the shell gets either a full map or
    // no argument.
    if (!rgba || width < 1 || height < 1) return call(QStringLiteral("setOverlayModeIcon"));
    return call(QStringLiteral("setOverlayModeIcon"),
                QVariantMap{{QStringLiteral("rgba"), *rgba}, {QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
}

QFuture<void> OverlayPresentationPort::updateTranscript(const OverlayTranscriptPreview& preview) {
    return call(QStringLiteral("updateOverlayTranscript"), preview.toMap());
}

void OverlayPresentationPort::setCallbacks(std::function<void()>, std::function<void()>) {}

void OverlayPresentationPort::setTargetWindow(const QString&) {}

}  // namespace varnel
