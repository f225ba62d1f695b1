/*
 * Merges committed and tentative dictation text into one length-limited preview and passes it to
 * the sink, at most one text update being sent straight away per debounce window while the line
 * bucket stays the same. An update goes through build(), gets the next revision, and is either
 * emitted at once or parked in pendingPreview_ until the timer calls flushPending(). Both routes,
 * and reset(), end in emitPreview(), which records what was shown and when only after the sink
 * succeeded; the next debounce decision rests on that record. After dispose() new updates, resets
 * and flushes do nothing.
 */
#include "dictation/OverlayTranscriptPreviewController.h"

#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/UncaughtErrors.h"
#include "core/text/TextFormat.h"
#include "dictation/TranscriptPreviewSink.h"

#include <QElapsedTimer>
#include <algorithm>

namespace varnel {

namespace {
const QString kPreviewLogTag = QStringLiteral("overlay-preview");
QString num(qint64 n) { return QString::number(n); }
}  // namespace

OverlayTranscriptPreviewController::OverlayTranscriptPreviewController(std::shared_ptr<TranscriptPreviewSink> sink,
                                                                       std::shared_ptr<FileLogger> debugLog,
                                                                       bool previewEnabled, int maxLines, Clock clock,
                                                                       QObject* parent)
    : QObject(parent),
      sink_(std::move(sink)),
      debugLog_(debugLog ? std::move(debugLog) : std::make_shared<FileLogger>()),
      clock_(std::move(clock)),
      previewEnabled_(previewEnabled),
      maxLines_(std::clamp(maxLines, 1, 4)) {
    // Without an injected clock, time is counted in milliseconds from construction. The lambda
    // shares ownership of the timer, so copies of the clock keep it alive.
    if (!clock_) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        clock_ = [started] { return started->elapsed(); };
    }
    debounce_.setSingleShot(true);
    connect(&debounce_, &QTimer::timeout, this, &OverlayTranscriptPreviewController::flushPending);
}

void OverlayTranscriptPreviewController::log(const QString& line) const { debugLog_->log(kPreviewLogTag, line); }

// Keeps the end of the text, where the newest words are, in at most n characters including the
// dots. For "abcdefgh", n = 5 gives "...gh"; n = 3 leaves no room for dots and gives "fgh".
QString OverlayTranscriptPreviewController::keepTail(const QString& s, int n) {
    if (n < 1) return QString();
    if (n >= s.size()) return s;
    if (n > 3) return QStringLiteral("...") + s.right(n - 3);
    return s.right(n);
}

// White space is collapsed before measuring, so the limit applies to what is displayed. The result
// carries revision 0; runUpdate() assigns the real number.
OverlayTranscriptPreview OverlayTranscriptPreviewController::build(const QString& committed, const QString& tail) const {
    QString c = committed.simplified();
    QString h = tail.simplified();
    const qsizetype cn = c.size();
    const qsizetype hn = h.size();
    // The joining blank counts only when both parts have text.
    const bool fits = (cn == 0 && hn <= kMaxChars) || (hn == 0 && cn <= kMaxChars) ||
                      (cn > 0 && hn > 0 && cn + 1 + hn <= kMaxChars);
    if (!fits) {
        // A tail that fills the limit alone pushes the committed part out completely.
        if (hn >= kMaxChars) {
            c.clear();
            h = keepTail(h, kMaxChars);
        } else {
            // Otherwise the tail stays whole and the committed part gets the rest. If kMaxChars
            // were 20, with 15 committed and 10 tail characters, 20 - 10 - 1 leaves 9: three dots
            // and the last 6 characters, 20 in total with the blank.
            const int gap = cn > 0 && hn > 0 ? 1 : 0;
            c = keepTail(c, std::max(kMaxChars - static_cast<int>(hn) - gap, 0));
        }
    }
    OverlayTranscriptPreview p;
    p.committedText = c.trimmed();
    p.hypothesisText = h.trimmed();
    if (p.committedText.isEmpty()) {
        p.text = p.hypothesisText;
    } else if (p.hypothesisText.isEmpty()) {
        p.text = p.committedText;
    } else {
        p.text = p.committedText + u' ' + p.hypothesisText;
    }
    p.visible = !p.text.isEmpty();
    p.isStable = p.hypothesisText.isEmpty();
    p.lineBucket = p.text.isEmpty() ? 0 : maxLines_;
    p.revision = 0;
    return p;
}

QFuture<void> OverlayTranscriptPreviewController::updateTexts(const QString& confirmed, const QString& current,
                                                              const QString& finalText, const QString& hypothesis) {
    return runUpdate(confirmed, current, finalText, hypothesis).future();
}

// The texts are taken by value because a coroutine can outlive the caller's strings once it
// suspends.
CoTask OverlayTranscriptPreviewController::runUpdate(QString confirmed, QString current, QString finalText,
                                                     QString hypothesis) {
    if (isDisposed_) co_return;
    if (!previewEnabled_) {
        log(QStringLiteral("DEBUG text update ignored: disabled revision=") + num(revisionCounter_));
        // An emission still under way when the preview was switched off can set previewShown_
        // again on completion; this branch then clears the pill.
        if (previewShown_) {
            QFuture<void> cleared = reset(QStringLiteral("settings_disabled"));
            co_await cleared;
        }
        co_return;
    }
    // Each part has a fallback: finalText stands in for a blank confirmed text, current for a
    // blank hypothesis.
    const QString committed = confirmed.trimmed().isEmpty() ? finalText : confirmed;
    const QString tail = hypothesis.trimmed().isEmpty() ? current : hypothesis;
    OverlayTranscriptPreview preview = build(committed, tail);
    // An empty result uses up no revision and leaves the shown text in place; clearing the pill is
    // the job of reset().
    if (preview.text.trimmed().isEmpty()) {
        log(QStringLiteral("DEBUG text update ignored: empty preview revision=") + num(revisionCounter_));
        co_return;
    }
    preview.revision = ++revisionCounter_;
    const qint64 now = clock_();
    // Only a repeat with the same line bucket soon after a successful emission waits. The first
    // text and a changed bucket go out immediately.
    if (previewShown_ && preview.lineBucket == lastLineBucket_ && lastEmittedAt_ && now - *lastEmittedAt_ < kDebounceMs) {
        // The delay is measured from the last emission, not from this update, so steady updates do
        // not keep postponing the flush: 30 ms after an emission it is kDebounceMs - 30. A newer
        // update overwrites the parked one.
        const qint64 delay = std::max<qint64>(kDebounceMs - (now - *lastEmittedAt_), 0);
        pendingPreview_ = preview;
        debounce_.start(static_cast<int>(delay));
        log(QStringLiteral("DEBUG update dropped by debounce revision=") + num(preview.revision) +
            QStringLiteral(" visible=") + boolText(preview.visible) + QStringLiteral(" length=") +
            num(preview.text.size()) + QStringLiteral(" lineBucket=") + num(preview.lineBucket) +
            QStringLiteral(" delayMs=") + num(delay));
        co_return;
    }
    QFuture<void> emitted = emitPreview(preview, QStringLiteral("text_changed_immediate")).future();
    co_await emitted;
}

void OverlayTranscriptPreviewController::flushPending() {
    if (!pendingPreview_ || isDisposed_) return;
    OverlayTranscriptPreview preview = *pendingPreview_;
    pendingPreview_.reset();
    // A timer slot has no caller to await the future, so it is detached.
    UncaughtErrors::detach(emitPreview(preview, QStringLiteral("debounced_flush")).future());
}

CoTask OverlayTranscriptPreviewController::emitPreview(OverlayTranscriptPreview preview, QString reason) {
    bool failed = false;
    QString error;
    try {
        QFuture<void> sent = sink_->updateTranscriptPreview(preview);
        co_await sent;
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    // A failed send is logged and not rethrown. The shown state and emission time stay as they
    // were, so a failure does not start a debounce window.
    if (failed) {
        log(QStringLiteral("WARN port update failure reason=") + reason + QStringLiteral(" revision=") +
            num(preview.revision) + QStringLiteral(" visible=") + boolText(preview.visible) +
            QStringLiteral(" length=") + num(preview.text.size()) + QStringLiteral(" lineBucket=") +
            num(preview.lineBucket) + QStringLiteral(" error=") + error + QStringLiteral(" stack="));
        co_return;
    }
    lastEmittedAt_ = clock_();
    const bool wasShown = previewShown_;
    const int oldBucket = lastLineBucket_;
    previewShown_ = preview.shouldShow();
    lastLineBucket_ = preview.lineBucket;
    if (preview.visible && preview.hasText() && !wasShown) {
        log(QStringLiteral("DEBUG first preview shown revision=") + num(preview.revision) + QStringLiteral(" length=") +
            num(preview.text.size()) + QStringLiteral(" lineBucket=") + num(preview.lineBucket) +
            QStringLiteral(" reason=") + reason);
    }
    if (preview.lineBucket != oldBucket) {
        log(QStringLiteral("DEBUG line bucket changed from=") + num(oldBucket) + QStringLiteral(" to=") +
            num(preview.lineBucket) + QStringLiteral(" revision=") + num(preview.revision) +
            QStringLiteral(" length=") + num(preview.text.size()) + QStringLiteral(" reason=") + reason);
    }
}

QFuture<void> OverlayTranscriptPreviewController::reset(const QString& reason) {
    if (isDisposed_) return readyFuture();
    // The clearing preview gets a number above those already used; on a controller that has shown
    // and numbered nothing it stays 0.
    if (previewShown_ || revisionCounter_ > 0) ++revisionCounter_;
    pendingPreview_.reset();
    debounce_.stop();
    // The state is cleared before the send completes. Since previewShown_ is false, the next text
    // is not debounced, even after the empty preview has set lastEmittedAt_ again.
    previewShown_ = false;
    lastLineBucket_ = 0;
    lastEmittedAt_.reset();
    log(QStringLiteral("DEBUG reset reason=") + reason);
    OverlayTranscriptPreview cleared = OverlayTranscriptPreview::empty();
    cleared.revision = revisionCounter_;
    return emitPreview(cleared, reason).future();
}

QFuture<void> OverlayTranscriptPreviewController::updateSettings(bool enabled, int maxLines) {
    if (isDisposed_) return readyFuture();
    // Clamping before comparing makes a request for 9 lines equal to a stored 4, hence no change.
    const int lines = std::clamp(maxLines, 1, 4);
    if (enabled == previewEnabled_ && lines == maxLines_) return readyFuture();
    previewEnabled_ = enabled;
    maxLines_ = lines;
    log(QStringLiteral("DEBUG settings updated enabled=") + boolText(enabled) + QStringLiteral(" maxLines=") + num(lines));
    if (!enabled) return reset(QStringLiteral("settings_disabled"));
    // A new line count sends nothing by itself; it reaches the sink with the next text, whose
    // changed bucket skips the debounce.
    return readyFuture();
}

// Sends no empty preview, so a caller that wants the pill cleared must call reset() first.
void OverlayTranscriptPreviewController::dispose() {
    isDisposed_ = true;
    pendingPreview_.reset();
    debounce_.stop();
}

}  // namespace varnel
