/*
 * Summarises a transcript in two passes through the process_ callback. The transcript is cut into
 * chunks by a character budget, each chunk is condensed separately, and the numbered partial
 * summaries are joined and condensed once more. The final reply is split by its САММАРИ, ТЕЗИСЫ
 * and ЗАДАЧИ headers into a paragraph, bullets and action items. A chunk without a usable reply is
 * skipped; the result is none when there is no text, when no chunk succeeds or when the second
 * pass yields nothing.
 */
#include "meetings/MeetingSummary.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace varnel {

namespace {

// Group 1 is the section's name, group 2 what follows the colon on the same line. Only whitespace
// may stand before the name, and case does not matter, so "Тезисы :" matches too.
const QRegularExpression& headerPattern() {
    static const QRegularExpression re(QStringLiteral("^\\s*(САММАРИ|ТЕЗИСЫ|ЗАДАЧИ)\\s*:\\s*(.*)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
// Anchored at both ends: "Нет." counts as nothing, while "нет времени" is real content.
const QRegularExpression& nothingPattern() {
    static const QRegularExpression re(QStringLiteral("^(нет|отсутствуют|—|-)\\.?$"), QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression& markerPattern() {
    static const QRegularExpression re(QStringLiteral("^\\s*[-*•]\\s*"));
    return re;
}
// Group 1 is the owner, group 2 the task. The marker is optional and the brackets may be empty,
// but some text must follow them.
const QRegularExpression& actionPattern() {
    static const QRegularExpression re(QStringLiteral("^\\s*[-*•]?\\s*\\[([^\\]]*)\\]\\s*(.+)$"));
    return re;
}

// Expects trimmed text, as the pattern allows no surrounding spaces.
bool isNothing(const QString& text) { return nothingPattern().match(text).hasMatch(); }
QString withoutMarker(const QString& line) { return QString(line).remove(markerPattern()).trimmed(); }

void report(const std::function<void(double)>& onProgress, double value) {
    if (onProgress) onProgress(value);
}

}  // namespace

MeetingSummary::MeetingSummary(ProcessFn process, ContextSizeFn contextSize, LogFn log)
    : process_(std::move(process)), contextSize_(std::move(contextSize)), log_(std::move(log)) {}

void MeetingSummary::log(const QString& line) const {
    if (log_) log_(QStringLiteral("[MeetingSummary] ") + line);
}

// Turns a context size into characters: 1000 is held back and the rest counts three characters
// each. 4096 gives (4096 - 1000) * 3 = 9288; 1100 would give 300 and is raised to the floor of
// 512, which also catches sizes below 1000.
int MeetingSummary::budgetFor(int nCtx) {
    return std::max(512, int(std::floor((double(nCtx) - 1000.0) * 3.0)));
}

// A microphone segment is "Ты" whatever its speaker ids. Otherwise the labels are joined, and an
// id without one is counted from 1: ids 0 and 2, with 2 labelled "Заказчик", give "Спикер 1 +
// Заказчик: …". Without ids the bare text is used; blank text gives an empty string, which
// chunkTranscript() skips.
QString MeetingSummary::lineFor(const MeetingTranscriptSegment& segment, const QMap<int, QString>& speakerLabels) {
    const QString text = segment.text.trimmed();
    if (text.isEmpty()) return QString();
    QString prefix;
    if (segment.isMic) {
        prefix = QStringLiteral("Ты");
    } else {
        QStringList names;
        for (int id : segment.speakerIds) {
            names << speakerLabels.value(id, QStringLiteral("Спикер %1").arg(id + 1));
        }
        prefix = names.join(QStringLiteral(" + "));
    }
    return prefix.isEmpty() ? text : prefix + QStringLiteral(": ") + text;
}

// Fills chunks greedily in transcript order and never splits a line, so a single line longer than
// the budget becomes a chunk of its own that exceeds it.
QStringList MeetingSummary::chunkTranscript(const QList<MeetingTranscriptSegment>& segments,
                                            const QMap<int, QString>& speakerLabels, int budget) {
    QStringList chunks;
    QStringList current;
    qsizetype length = 0;
    for (const MeetingTranscriptSegment& s : segments) {
        const QString line = lineFor(s, speakerLabels);
        if (line.isEmpty()) continue;
        // The 1 is the newline that join() adds. With a budget of 512, lines of 300 and 200 make
        // 501 and share a chunk; a further 100 would make 602 and opens the next one. The
        // isEmpty() check keeps an overlong first line from producing an empty chunk.
        if (!current.isEmpty() && length + 1 + line.size() > budget) {
            chunks << current.join(u'\n');
            current.clear();
            length = 0;
        }
        length += current.isEmpty() ? line.size() : 1 + line.size();
        current << line;
    }
    if (!current.isEmpty()) chunks << current.join(u'\n');
    return chunks;
}

QFuture<std::optional<MeetingSummaryContent>> MeetingSummary::summarize(std::function<void(double)> onProgress,
                                                                        const QList<MeetingTranscriptSegment>& segments,
                                                                        const QMap<int, QString>& speakerLabels) {
    // run() takes the list and the map by value, because the coroutine goes on after this call and
    // references to the caller's objects could dangle.
    return run(shared_from_this(), std::move(onProgress), segments, speakerLabels);
}

CoResult<std::optional<MeetingSummaryContent>> MeetingSummary::run(std::shared_ptr<MeetingSummary> self,
                                                                   std::function<void(double)> onProgress,
                                                                   QList<MeetingTranscriptSegment> segments,
                                                                   QMap<int, QString> speakerLabels) {
    const int budget = budgetFor(self->contextSize_ ? self->contextSize_() : 4096);
    const QStringList chunks = chunkTranscript(segments, speakerLabels, budget);
    if (chunks.isEmpty()) {
        self->log(QStringLiteral("нет текста для саммаризации (пустой транскрипт)"));
        report(onProgress, 1.0);
        co_return std::optional<MeetingSummaryContent>{};
    }
    const qsizetype n = chunks.size();
    self->log(QStringLiteral("%1 чанков, символьный бюджет=%2").arg(n).arg(budget));
    QStringList parts;
    for (qsizetype k = 0; k < n; ++k) {
        std::optional<QString> reply;
        if (self->process_) reply = co_await self->process_(chunks[k], ProcessingMode::meetingSummaryMap, budget);
        // A blank reply is treated like a missing one. An exception from process_ is not caught
        // here and ends the whole run.
        if (reply && !reply->trimmed().isEmpty()) {
            parts << reply->trimmed();
        } else {
            self->log(QStringLiteral("чанк %1/%2 не суммаризирован (пропущен)").arg(k + 1).arg(n));
        }
        // The second pass counts as one more step: three chunks report 0.25, 0.5 and 0.75, and 1.0
        // follows after it. Skipped chunks advance the progress as well.
        report(onProgress, double(k + 1) / double(n + 1));
    }
    if (parts.isEmpty()) {
        self->log(QStringLiteral("все чанки не суммаризированы — саммари недоступно"));
        co_return std::optional<MeetingSummaryContent>{};
    }
    QStringList numbered;
    // Numbers the parts that succeeded, not the chunks: if the second of three was skipped, the
    // third becomes "Часть 2". The text is appended after arg(), so a "%1" within it stays
    // untouched.
    for (qsizetype i = 0; i < parts.size(); ++i) numbered << QStringLiteral("Часть %1:\n").arg(i + 1) + parts[i];
    const QString reduceInput = numbered.join(QStringLiteral("\n\n"));
    // Only logs; the whole text is still passed to process_ together with the budget.
    if (reduceInput.size() > budget) {
        self->log(QStringLiteral("ВНИМАНИЕ: reduce-вход (%1 симв.) превышает бюджет (%2 симв.) — хвост локальных саммари будет обрезан")
                      .arg(reduceInput.size())
                      .arg(budget));
    }
    std::optional<QString> reply;
    // Runs even for a single part, since it is this reply that gets parsed for the section
    // headers.
    if (self->process_) reply = co_await self->process_(reduceInput, ProcessingMode::meetingSummaryReduce, budget);
    report(onProgress, 1.0);
    if (reply && !reply->trimmed().isEmpty()) {
        MeetingSummaryContent content = parseReply(*reply);
        // A reply of bare headers fills neither the paragraph nor the lists, and is returned as
        // none instead of a blank summary.
        if (content.isEmpty()) co_return std::optional<MeetingSummaryContent>{};
        co_return std::optional<MeetingSummaryContent>(std::move(content));
    }
    self->log(QStringLiteral("reduce не удался — саммари недоступно"));
    co_return std::optional<MeetingSummaryContent>{};
}

// Reads line by line, with section naming the last header seen. Lines ahead of the first header
// match no section and are dropped, and a repeated header adds to what its section already has.
MeetingSummaryContent MeetingSummary::parseReply(const QString& reply) {
    QString section;
    bool headerSeen = false;
    QStringList paragraph;
    MeetingSummaryContent content;
    for (const QString& raw : reply.split(u'\n')) {
        const QRegularExpressionMatch header = headerPattern().match(raw);
        if (header.hasMatch()) {
            // Upper case, because the header matches in any case but is compared with the capital
            // names below.
            section = header.captured(1).toUpper();
            const QString rest = header.captured(2).trimmed();
            if (section == QStringLiteral("САММАРИ") && !rest.isEmpty() && !isNothing(rest)) paragraph << rest;
            headerSeen = true;
            continue;
        }
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (section == QStringLiteral("САММАРИ")) {
            paragraph << line;
        } else if (section == QStringLiteral("ТЕЗИСЫ")) {
            const QString bullet = withoutMarker(line);
            if (!bullet.isEmpty() && !isNothing(bullet)) content.bullets << bullet;
        } else if (section == QStringLiteral("ЗАДАЧИ")) {
            MeetingActionItem item;
            const QRegularExpressionMatch action = actionPattern().match(line);
            // "- [Спикер 1] Прислать отчёт" gives the owner "Спикер 1" and the text "Прислать
            // отчёт"; without brackets the owner stays unset and only the marker is removed.
            if (action.hasMatch()) {
                item.text = action.captured(2).trimmed();
                item.owner = action.captured(1).trimmed();
            } else {
                item.text = withoutMarker(line);
            }
            if (!item.text.isEmpty() && !isNothing(item.text)) content.actionItems << item;
        }
    }
    // A reply that ignores the format is not lost: all of it becomes the paragraph, with no
    // bullets or action items.
    if (!headerSeen) return MeetingSummaryContent{reply.trimmed(), {}, {}};
    content.paragraph = paragraph.join(u' ').trimmed();
    return content;
}

}  // namespace varnel
