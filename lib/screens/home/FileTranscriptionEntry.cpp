/*
 * Leads the user from choosing a kind of media to a transcribed file, as coroutines that wait for
 * each dialog without blocking. The guided path asks for the kind, then the file, and hands the
 * path to the same loop that a direct run uses. That loop calls the orchestrator again each time a
 * question left pending by the file controller has been answered. Only the guided path checks for
 * other work and raises the busy flag.
 */
#include "screens/home/FileTranscriptionEntry.h"

#include "dictation/FileTranscriptionController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "meetings/SupportedMediaFormat.h"
#include "screens/home/AudioTrackDialog.h"
#include "screens/home/FileDialogs.h"
#include "screens/home/LongFileDialog.h"
#include "screens/home/MediaKindDialog.h"
#include "screens/home/VideoFileDialog.h"
#include "screens/kit/KitPainter.h"

namespace varnel {

FileTranscriptionEntry::Dialogs FileTranscriptionEntry::Dialogs::standard() {
    Dialogs d;
    d.mediaKind = [](QWidget* context) { return MediaKindDialog::ask(context); };
    d.audioFile = [](QWidget* context) {
        const bool ru = KitPainter::isRussian(context);
        return FileDialogs::openFile(context, {ru ? QStringLiteral("Аудиофайл") : QStringLiteral("Audio file"),
                                               SupportedMediaFormat::extensionsOf(MediaKind::audio)});
    };
    d.videoFile = [](QWidget* context) { return VideoFileDialog::ask(context); };
    d.audioTrack = [](QWidget* context, const AudioTrackList& tracks) { return AudioTrackDialog::ask(context, tracks); };
    d.longFile = [](QWidget* context, double seconds) { return LongFileDialog::ask(context, seconds); };
    return d;
}

FileTranscriptionEntry::FileTranscriptionEntry(QWidget* home, TranscriptionOrchestrator& orchestrator, Dialogs dialogs)
    : QObject(home), home_(home), orchestrator_(orchestrator), dialogs_(std::move(dialogs)) {}

void FileTranscriptionEntry::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    Q_EMIT busyChanged();
}

QFuture<void> FileTranscriptionEntry::start() { return runStart().future(); }

QFuture<void> FileTranscriptionEntry::run(const QString& path) { return runFile(path).future(); }

CoTask FileTranscriptionEntry::runStart() {
    // The busy flag covers the time when a dialog is open and the orchestrator has nothing to do
    // yet, so a second start ends here.
    if (orchestrator_.isRecording() || orchestrator_.isTranscribing() ||
        orchestrator_.fileTranscription().isTranscribingFile() || busy_)
        co_return;
    // The entry can be destroyed while the coroutine is suspended. After each wait this pointer
    // must be checked before any member is touched.
    QPointer<FileTranscriptionEntry> self(this);
    setBusy(true);
    try {
        QFuture<std::optional<MediaKind>> kindAnswer = dialogs_.mediaKind(home_);
        const std::optional<MediaKind> kind = co_await kindAnswer;
        if (!self) co_return;
        if (kind && !homeGone()) {
            QFuture<std::optional<QString>> chosen =
                *kind == MediaKind::audio ? dialogs_.audioFile(home_) : dialogs_.videoFile(home_);
            const std::optional<QString> path = co_await chosen;
            if (!self) co_return;
            if (path && !path->isEmpty() && !homeGone()) {
                QFuture<void> runs = runFile(*path).future();
                co_await runs;
                if (!self) co_return;
            }
        }
    } catch (...) {
        // A failure must lower the flag too, or every later start would be refused; the exception
        // is then passed on.
        if (self) setBusy(false);
        throw;
    }
    setBusy(false);
}

// The path is taken by value because the coroutine still needs it after the caller's string may be
// gone.
CoTask FileTranscriptionEntry::runFile(QString path) {
    QPointer<FileTranscriptionEntry> self(this);
    std::optional<int> track;
    bool confirmed = false;
    // Answers are kept across passes. For a file that raises both questions, the calls may go
    // (path, none, false), (path, 1, false), (path, 1, true).
    for (;;) {
        QFuture<void> transcription = orchestrator_.transcribeFile(path, track, confirmed);
        co_await transcription;
        if (!self) co_return;
        FileTranscriptionController& file = orchestrator_.fileTranscription();
        if (const std::optional<AudioTrackList> tracks = file.pendingAudioTracks()) {
            // The tracks were copied out above, so clearing leaves the dialog's list intact, and a
            // cancelled dialog leaves no question behind.
            file.clearPendingAudioTracks();
            if (homeGone()) co_return;
            QFuture<std::optional<int>> choice = dialogs_.audioTrack(home_, *tracks);
            const std::optional<int> chosen = co_await choice;
            // Dismissing the dialog ends the run without another call to the orchestrator.
            if (!self || !chosen) co_return;
            track = *chosen;
            continue;
        }
        if (const std::optional<double> seconds = file.pendingLongFileSeconds()) {
            file.clearPendingLongFileSeconds();
            if (homeGone()) co_return;
            QFuture<bool> answer = dialogs_.longFile(home_, *seconds);
            const bool go = co_await answer;
            if (!self || !go) co_return;
            confirmed = true;
            continue;
        }
        // With no question pending there is nothing left to ask, so the run is over.
        co_return;
    }
}

}  // namespace varnel
