#pragma once

#include "core/startup/CoTask.h"
#include "dictation/OverlayTranscriptPreview.h"

#include <QFuture>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;
class TranscriptPreviewSink;

// Turns the orchestrator's running texts into overlay previews: normalised,
// cut to 150 UTF-16 units keeping the newest words, numbered by revision and
// debounced to one emission per 25 ms while the line bucket stays. Its lines
// go to the recognition debug log under "overlay-preview". Main loop only.
class OverlayTranscriptPreviewController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxChars = 150;
    static constexpr int kDebounceMs = 25;
    // A monotonic clock in milliseconds (tests give their own).
    using Clock = std::function<qint64()>;

    OverlayTranscriptPreviewController(std::shared_ptr<TranscriptPreviewSink> sink, std::shared_ptr<FileLogger> debugLog,
                                       bool previewEnabled, int maxLines, Clock clock = {}, QObject* parent = nullptr);

    QFuture<void> updateTexts(const QString& confirmed, const QString& current, const QString& finalText,
                              const QString& hypothesis);
    QFuture<void> reset(const QString& reason);
    QFuture<void> updateSettings(bool enabled, int maxLines);
    void dispose();

    // The preview of (committed, tail) before it gets its revision.
    OverlayTranscriptPreview build(const QString& committed, const QString& tail) const;
    // "" when n < 1, s when it fits, else "..." + the last n − 3 units (the
    // last n when n ≤ 3).
    static QString keepTail(const QString& s, int n);

    bool previewEnabled() const { return previewEnabled_; }
    int maxLines() const { return maxLines_; }
    int revisionCounter() const { return revisionCounter_; }
    bool previewShown() const { return previewShown_; }
    bool isDisposed() const { return isDisposed_; }

private:
    CoTask runUpdate(QString confirmed, QString current, QString finalText, QString hypothesis);
    CoTask emitPreview(OverlayTranscriptPreview preview, QString reason);
    void flushPending();
    void log(const QString& line) const;

    std::shared_ptr<TranscriptPreviewSink> sink_;
    std::shared_ptr<FileLogger> debugLog_;
    Clock clock_;
    bool previewEnabled_;
    int maxLines_;
    int revisionCounter_ = 0;
    bool previewShown_ = false;
    int lastLineBucket_ = 0;
    std::optional<qint64> lastEmittedAt_;
    std::optional<OverlayTranscriptPreview> pendingPreview_;
    bool isDisposed_ = false;
    QTimer debounce_;
};

}  // namespace varnel
