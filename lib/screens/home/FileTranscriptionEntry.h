#pragma once

#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "meetings/AudioTrackInfo.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace varnel {

class TranscriptionOrchestrator;

// The home screen's way to transcribe a file instead of dictating: asks
// for the kind of medium and the file, runs the orchestrator's file
// transcription, and when the orchestrator stops to ask for an audio track
// or for the confirmation of a very long file, asks the user and runs it
// again with the answer (the first track and confirmation stay for the
// later runs). Dismissing any dialog ends the flow without a further run.
// filePickBusy blocks a second start from the first dialog until the last
// run has ended. Main loop only.
class FileTranscriptionEntry : public QObject {
    Q_OBJECT
public:
    // The dialogs of the flow; standard() shows the real ones.
    struct Dialogs {
        std::function<QFuture<std::optional<MediaKind>>(QWidget* context)> mediaKind;
        std::function<QFuture<std::optional<QString>>(QWidget* context)> audioFile;
        std::function<QFuture<std::optional<QString>>(QWidget* context)> videoFile;
        std::function<QFuture<std::optional<int>>(QWidget* context, const AudioTrackList& tracks)> audioTrack;
        std::function<QFuture<bool>(QWidget* context, double seconds)> longFile;
        static Dialogs standard();
    };

    FileTranscriptionEntry(QWidget* home, TranscriptionOrchestrator& orchestrator, Dialogs dialogs = Dialogs::standard());

    // Does nothing while the orchestrator records or transcribes, or while a
    // flow runs. Completes when the flow has ended.
    QFuture<void> start();
    // The transcription runs of one chosen file with their questions.
    QFuture<void> run(const QString& path);
    bool filePickBusy() const { return busy_; }

Q_SIGNALS:
    void busyChanged();

private:
    CoTask runStart();
    CoTask runFile(QString path);
    void setBusy(bool busy);
    bool homeGone() const { return home_.isNull(); }

    QPointer<QWidget> home_;
    TranscriptionOrchestrator& orchestrator_;
    Dialogs dialogs_;
    bool busy_ = false;
};

}  // namespace varnel
