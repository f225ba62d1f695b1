#pragma once

// A file transcription runner the test scripts: it keeps every request, and
// each run does what the current step says (by default: the text
// "transcribed text" at once). probed() answers like the real service over
// a probed file: several tracks without a chosen one, then a length above
// the limit without the confirmation, are reported as its typed failures.
// hold() keeps the run open until finish() or cancel().
#include "core/Async.h"
#include "meetings/FileTranscriptionErrors.h"
#include "meetings/FileTranscriptionRunner.h"

#include <QList>
#include <QPromise>
#include <functional>
#include <memory>

namespace varnel::test {

class ScriptedFileRunner : public FileTranscriptionRunner {
public:
    using Step = std::function<QFuture<QString>(const FileTranscriptionRequest& request, const Events& events)>;

    QFuture<QString> run(const FileTranscriptionRequest& request, Events events) override {
        requests << request;
        events_ = std::move(events);
        if (step) return step(request, events_);
        return readyFuture(QStringLiteral("transcribed text"));
    }
    void cancel() override {
        ++cancels;
        if (held_) {
            auto promise = std::move(held_);
            promise->setException(std::make_exception_ptr(FileTranscriptionCancelled()));
            promise->finish();
        }
    }

    // The service's rule over a file with these tracks and this length.
    void probed(AudioTrackList tracks, double seconds, QString text = QStringLiteral("transcribed text")) {
        step = [tracks, seconds, text](const FileTranscriptionRequest& request, const Events&) -> QFuture<QString> {
            if (tracks.size() > 1 && !request.audioTrackIndex)
                return failedFuture<QString>(std::make_exception_ptr(MultipleAudioTracksException(tracks)));
            if (seconds > kLongFileSeconds && !request.longFileConfirmed)
                return failedFuture<QString>(std::make_exception_ptr(DurationWarningException(seconds)));
            return readyFuture(text);
        };
    }
    // Runs fail with this exception.
    template <typename E>
    void failWith(E error) {
        step = [error](const FileTranscriptionRequest&, const Events&) {
            return failedFuture<QString>(std::make_exception_ptr(error));
        };
    }
    // Runs stay open until finish() or cancel().
    void hold() {
        step = [this](const FileTranscriptionRequest&, const Events&) {
            held_ = std::make_shared<QPromise<QString>>();
            held_->start();
            return held_->future();
        };
    }
    bool isHolding() const { return held_ != nullptr; }
    void finish(const QString& text) {
        if (!held_) return;
        auto promise = std::move(held_);
        promise->addResult(text);
        promise->finish();
    }
    // The events of the current run.
    const Events& events() const { return events_; }

    Step step;
    QList<FileTranscriptionRequest> requests;
    int cancels = 0;

private:
    Events events_;
    std::shared_ptr<QPromise<QString>> held_;
};

}  // namespace varnel::test
