#pragma once

#include "core/enums/LlmEnums.h"
#include "core/startup/CoTask.h"
#include "storage/MeetingSummaryContent.h"
#include "storage/MeetingTranscriptSegment.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

// The summary of a meeting by the local language model, map and reduce: the
// transcript is cut into chunks that fit one call, each chunk is retold on
// its own (meetingSummaryMap), the retellings are joined into one final
// answer (meetingSummaryReduce) and that is parsed into a paragraph, key
// points and tasks. No model, or nothing usable from it, gives none. Main
// loop; the calls run one after another. Log lines start "[MeetingSummary] ".
class MeetingSummary : public std::enable_shared_from_this<MeetingSummary> {
public:
    // The language model's call (LlmCoordinator::process): none on any failure.
    using ProcessFn = std::function<QFuture<std::optional<QString>>(const QString& text, ProcessingMode mode, int maxInputChars)>;
    // The context size the model was loaded with.
    using ContextSizeFn = std::function<int()>;
    using LogFn = std::function<void(const QString&)>;

    MeetingSummary(ProcessFn process, ContextSizeFn contextSize, LogFn log);

    // Characters of input per call: max(512, floor((nCtx - 1000) * 3)).
    static int budgetFor(int nCtx);
    // "<speakers>: <text>" ("Ты" for the microphone, "Спикер <id + 1>" for an
    // unnamed speaker), the text alone without speakers; empty for no text.
    static QString lineFor(const MeetingTranscriptSegment& segment, const QMap<int, QString>& speakerLabels);
    // The non-empty lines in chunks of at most budget characters (a longer
    // line is a chunk of its own; lines are never split).
    static QStringList chunkTranscript(const QList<MeetingTranscriptSegment>& segments, const QMap<int, QString>& speakerLabels,
                                       int budget);
    // onProgress gets values from 0 to 1 and ends at 1.0. Never fails.
    QFuture<std::optional<MeetingSummaryContent>> summarize(std::function<void(double)> onProgress,
                                                            const QList<MeetingTranscriptSegment>& segments,
                                                            const QMap<int, QString>& speakerLabels);
    // The reduce answer's sections САММАРИ, ТЕЗИСЫ, ЗАДАЧИ; a reply without
    // any header is the paragraph as a whole.
    static MeetingSummaryContent parseReply(const QString& reply);

private:
    static CoResult<std::optional<MeetingSummaryContent>> run(std::shared_ptr<MeetingSummary> self,
                                                              std::function<void(double)> onProgress,
                                                              QList<MeetingTranscriptSegment> segments,
                                                              QMap<int, QString> speakerLabels);
    void log(const QString& line) const;

    ProcessFn process_;
    ContextSizeFn contextSize_;
    LogFn log_;
};

}  // namespace varnel
