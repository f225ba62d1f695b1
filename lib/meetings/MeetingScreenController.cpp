/*
 * Moves a meeting through idle, starting, recording, processing and then done, idle or error, with
 * a coroutine behind each of start(), finalize() and cancel(). The controller can be destroyed
 * while one is suspended, so they hold a QPointer and check it after a co_await before touching
 * members. The ticker and the hint listener run from a successful start until finalize() or
 * cancel(). Finalizing takes the file through reading, optional decryption and the runner, and
 * exceptions on that way meet at one exit that sets decodeFailed.
 */
#include "meetings/MeetingScreenController.h"

#include "meetings/MeetingCaptureController.h"
#include "meetings/MeetingPipelineBusy.h"
#include "meetings/MeetingTranscriptionRunner.h"
#include "storage/security/EncryptionService.h"
#include "stt/EngineClock.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace varnel {

using namespace Qt::StringLiterals;

MeetingScreenController::MeetingScreenController(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    if (!parts_.clock) parts_.clock = EngineClock::system();
}

// The hint listener captures this, while the capture is shared and may live longer, so it must be
// cancelled here.
MeetingScreenController::~MeetingScreenController() { stopTimers(); }

void MeetingScreenController::log(const QString& line) const {
    if (parts_.log) parts_.log(u"[MeetingScreen] "_s + line);
}

// Emits even when the state is unchanged. Set the fields that belong to a state, such as error_ or
// result_, before calling it, because listeners read them during the signal.
void MeetingScreenController::setState(MeetingScreenState state) {
    state_ = state;
    Q_EMIT changed();
}

// A press while starting runs runStart() again; the capture then hands back the result of the
// start under way.
QFuture<bool> MeetingScreenController::start() {
    if (state_ == MeetingScreenState::recording) return readyFuture(true);
    return runStart(QPointer<MeetingScreenController>(this));
}

CoResult<bool> MeetingScreenController::runStart(QPointer<MeetingScreenController> self) {
    self->error_.reset();
    self->result_.reset();
    self->setState(MeetingScreenState::starting);
    const QString mode = self->parts_.transcriptionMode ? self->parts_.transcriptionMode() : QString();
    self->log(u"режим=batch (gate=false, transcriptionMode="_s + mode + u')');
    bool started = false;
    try {
        auto starting = self->parts_.capture->start();
        started = co_await starting;
    } catch (const std::exception& e) {
        if (self) self->log(u"start error: "_s + errorText(e));
    }
    // An exception leaves started false, so a throwing start and a refused one both end in
    // startFailed.
    if (!self) co_return false;
    if (!started) {
        self->error_ = MeetingError::startFailed;
        self->setState(MeetingScreenState::error);
        co_return false;
    }
    self->startTimers();
    self->setState(MeetingScreenState::recording);
    co_return true;
}

void MeetingScreenController::startTimers() {
    // Clears an earlier ticker and listener first, so a second call does not count or listen
    // twice.
    stopTimers();
    elapsedSeconds_ = 0;
    ticker_ = parts_.clock->start(
        std::chrono::milliseconds(kTickMs),
        [this] {
            ++elapsedSeconds_;
            Q_EMIT changed();
        },
        true);
    hintListener_ = parts_.capture->hints().listen([this](const MeetingLiveHint& hint) {
        hint_ = hint.text;
        // Dropping the old timer gives the new hint its full time: with one hint at 0 s and
        // another at 4 s, the second stays until 10 s instead of vanishing at 6 s.
        hintTimer_.reset();
        hintTimer_ = parts_.clock->start(std::chrono::milliseconds(kHintMs), [this] {
            hint_.reset();
            Q_EMIT changed();
        });
        Q_EMIT changed();
    });
}

// Emits nothing itself; starting, finalizing and cancelling announce the change with a later
// setState().
void MeetingScreenController::stopTimers() {
    ticker_.reset();
    elapsedSeconds_ = 0;
    if (hintListener_ && parts_.capture) parts_.capture->hints().cancel(hintListener_);
    hintListener_ = 0;
    hintTimer_.reset();
    hint_.reset();
}

QFuture<void> MeetingScreenController::finalize() {
    if (state_ != MeetingScreenState::recording) return readyFuture();
    return runFinalize(QPointer<MeetingScreenController>(this));
}

CoTask MeetingScreenController::runFinalize(QPointer<MeetingScreenController> self) {
    // Must be read before stopTimers() sets the count to zero. Only completed ticks count: a
    // recording stopped after 1.9 s has 1, which is below kMinSeconds, and one with two ticks is
    // kept.
    const bool isShort = self->elapsedSeconds_ < kMinSeconds;
    self->stopTimers();
    // Set before the first co_await, so a second finalize() no longer finds recording and returns
    // at once.
    self->setState(MeetingScreenState::processing);
    // A copy of its own, because the flag has to be lowered even if the controller is destroyed
    // during the transcription.
    std::shared_ptr<MeetingPipelineBusy> busy = self->parts_.busy;
    QString failure;
    bool failed = false;
    try {
        // A capture that ran and gives no file could not seal it: the
        // recording is lost, which is a failed meeting, not one never begun.
        const bool wasCapturing = self->parts_.capture->isCapturing();
        // stop() clears the capturing flag as it begins, which is why the flag is read beforehand.
        auto stopping = self->parts_.capture->stop();
        const std::optional<QString> path = co_await stopping;
        if (!self) co_return;
        if (!path && wasCapturing) throw StateError(u"запись не сохранена (шифрование не удалось)"_s);
        if (!path) {
            self->error_ = MeetingError::notStarted;
            self->setState(MeetingScreenState::error);
        } else if (isShort) {
            self->log(u"запись короче 2 секунд — отменяю без сохранения в историю"_s);
            // The recorder has already finished the file by now, so dropping the meeting means
            // deleting it; neither a result nor an error is set.
            QFile::remove(*path);
            self->setState(MeetingScreenState::idle);
        } else {
            const QString file = *path;
            struct Read {
                QByteArray bytes;
                QString error;
            };
            // Reads on a pool thread to keep the main loop free. The lambda has its own copy of
            // the path and returns a failure as text, with an empty error meaning success.
            auto reading = QtConcurrent::run([file] {
                QFile in(file);
                if (!in.open(QIODevice::ReadOnly)) return Read{{}, in.errorString()};
                return Read{in.readAll(), {}};
            });
            Read read = co_await reading;
            if (!self) co_return;
            if (!read.error.isEmpty()) {
                throw StateError(u"не удалось прочитать "_s + file + u": "_s + read.error);
            }
            QByteArray bytes = std::move(read.bytes);
            if (self->parts_.encryption && self->parts_.encryption->hasKey()) {
                // A recording written without sealing does not open: it is used as read.
                auto decrypting = self->parts_.encryption->decryptBytes(bytes);
                const std::optional<QByteArray> plain = co_await decrypting;
                if (plain) bytes = *plain;
            }
            if (!self) co_return;
            self->log(u"finalize: путь=batch"_s);
            if (busy) busy->setValue(true);
            // The runner reports progress while this coroutine is suspended, possibly after the
            // controller is gone, so the callback checks a QPointer of its own.
            QPointer<MeetingScreenController> guard = self;
            TranscriptionRecord record;
            try {
                auto running = self->parts_.runner->run(
                    [guard](MeetingPipelineStage stage, double value) {
                        if (!guard) return;
                        guard->stage_ = stage;
                        guard->stageProgress_ = value;
                        Q_EMIT guard->changed();
                    },
                    file, bytes);
                record = co_await running;
            } catch (...) {
                // Lowers the flag on the failing way too, then passes the exception on to the
                // outer handlers.
                if (busy) busy->setValue(false);
                throw;
            }
            // Comes before the check of self, since otherwise a destroyed controller would leave
            // the flag raised and the dictation blocked.
            if (busy) busy->setValue(false);
            if (!self) co_return;
            self->result_ = record;
            self->setState(MeetingScreenState::done);
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = errorText(e);
    } catch (...) {
        failed = true;
        failure = u"unknown error"_s;
    }
    if (!self) co_return;
    if (failed) {
        self->log(u"decode/merge error: "_s + failure);
        self->error_ = MeetingError::decodeFailed;
        // Assigned directly rather than through setState(), so the changed() below announces the
        // error once, with stage_ already cleared.
        self->state_ = MeetingScreenState::error;
    }
    self->stage_.reset();
    Q_EMIT self->changed();
}

QFuture<void> MeetingScreenController::cancel() { return runCancel(QPointer<MeetingScreenController>(this)); }

// Not tied to the recording state: when nothing is captured the capture's cancel() returns at
// once, and the state still becomes idle.
CoTask MeetingScreenController::runCancel(QPointer<MeetingScreenController> self) {
    self->stopTimers();
    try {
        auto cancelling = self->parts_.capture->cancel();
        co_await cancelling;
    } catch (...) {
    }
    if (!self) co_return;
    self->setState(MeetingScreenState::idle);
}

// Acts on done alone, so opening the screen again disturbs neither a running recording nor a shown
// error.
void MeetingScreenController::resetIfDone() {
    if (state_ != MeetingScreenState::done) return;
    state_ = MeetingScreenState::idle;
    result_.reset();
    Q_EMIT changed();
}

}  // namespace varnel
