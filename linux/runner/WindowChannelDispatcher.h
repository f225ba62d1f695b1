#pragma once

#include "PasteRequest.h"
#include "TranscriptPreviewUpdate.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <optional>

namespace varnel {

class MainWindowShell;

// The shell's side of the window channel: checks each call's argument,
// answers "BAD_ARGS" with the method's message when it has the wrong shape
// and "NO_WINDOW" once App's main window is gone (before the name is read),
// posts the work to a later main-loop turn and answers from there, so a
// burst of calls is answered in its order. The accessibility pair answers at
// once; an unknown name gets the not-implemented answer.
class WindowChannelDispatcher {
public:
    static void install(const QString& channelName, MainWindowShell* shell);
    static QFuture<QVariant> handleWindowCall(const QPointer<MainWindowShell>& shell, const QString& method,
                                              const QVariant& arguments);

    // finishRecordingAndPaste's argument; none when it has the wrong shape.
    static std::optional<PasteRequest> pasteRequestFrom(const QVariant& arguments);
    // updateOverlayTranscript's map, each key of the wrong type at its default.
    static TranscriptPreviewUpdate transcriptUpdateFrom(const QVariantMap& map);
};

}  // namespace varnel
