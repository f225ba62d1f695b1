/*
 * Turns a segment's raw decode into text fit to publish, and then into a final. guardAndDedup puts
 * the text through filterWithGuard and drops one that keeps coming back, giving either a text or a
 * reason. That pair fits the parameters of emit, which builds the final; markRefusal can then add
 * what the guard refused. The only memory between segments is the RepeatState the caller passes
 * in, so separate runs of finals need separate states.
 */
#include "stt/SttFinalizePipeline.h"

#include "core/AppLog.h"
#include "core/FileLogger.h"
#include "stt/SttTextRules.h"

#include <QRegularExpression>
#include <algorithm>

namespace varnel {

namespace {

void debugLine(FileLogger* logger, const QString& message) {
    if (logger) logger->log(SttFinalizePipeline::tag(), message);
}

// Two texts repeat each other when their keys match: "Yes, yes!" and "yes yes" both give "yes
// yes". The trim drops the blank that a closing mark leaves behind.
QString repeatKey(const QString& text) {
    static const QRegularExpression marks(QStringLiteral("[.!?,\\s]+"), stt_text::kUnicode);
    QString s = text.toLower();
    s.replace(marks, QStringLiteral(" "));
    return s.trimmed();
}

}  // namespace

std::optional<QString> SttFinalizePipeline::filterWithGuard(Micros start, Micros end, const HallucinationGuard& guard,
                                                            const std::optional<QString>& rawText,
                                                            FileLogger* logger, const SpeechEvidence* evidence,
                                                            QString* guardReason) {
    if (!rawText || rawText->trimmed().isEmpty()) {
        debugLine(logger, QStringLiteral("filterWithGuard: empty rawText — nothing to filter"));
        return std::nullopt;
    }
    // The guard takes a FinalResult, so the raw text is wrapped in a temporary one; greedy stands
    // here whatever decoding the engine used.
    FinalResult probe;
    probe.text = *rawText;
    probe.start = start;
    probe.end = end;
    probe.decodeType = SttDecodeType::greedy;
    const auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    std::optional<double> vadConfidence;
    // The peak, not the mean: probabilities 0.1, 0.8 and 0.3 give 0.8, so a short word in a long
    // silence still counts. Without evidence the confidence stays unset, which differs from 0.
    if (evidence && evidence->hasVoiceActivity()) {
        vadConfidence = *std::max_element(evidence->probabilities.begin(), evidence->probabilities.end());
    }
    const GuardResult verdict = guard.check(probe, int(durationMs), vadConfidence, evidence);
    if (verdict.isRejected()) {
        debugLine(logger, QStringLiteral("filterWithGuard: guard-rejected: ") + verdict.reason());
        if (guardReason) *guardReason = verdict.reason();
        return std::nullopt;
    }
    // An accepted verdict can still leave an empty text. That returns nothing and does not touch
    // guardReason, unlike a rejection.
    const QString text = verdict.textOr(*rawText);
    if (text.isEmpty()) {
        debugLine(logger, QStringLiteral("filterWithGuard: guard emptied text"));
        return std::nullopt;
    }
    return text;
}

std::optional<FinalResult> SttFinalizePipeline::emit(SttDecodeType decodeType, Micros start, Micros end,
                                                     const std::optional<QString>& text, bool mustEmit,
                                                     const std::optional<QString>& reason, FileLogger* logger,
                                                     Micros processing, double confidence) {
    if (text && !text->isEmpty()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
        debugLine(logger, QStringLiteral("emit: len=") + QString::number(text->size()) +
                              QStringLiteral(" decodeType=") + enumName(decodeType) + QStringLiteral(" dur=") +
                              QString::number(ms) + QStringLiteral("ms"));
        return FinalResult{*text, confidence, start, end, processing, decodeType, {}, {}};
    }
    const QString why = reason.value_or(QStringLiteral("empty"));
    // The caller owes an answer for this segment, so an empty final with its times goes out, at
    // confidence 0 whatever was passed in.
    if (mustEmit) {
        AppLog::debugPrint(QStringLiteral("[") + tag() + QStringLiteral("] WARN empty emit (mustEmit=true): ") + why);
        debugLine(logger, QStringLiteral("WARN empty emit (mustEmit=true): ") + why);
        return FinalResult{QString(), 0.0, start, end, processing, decodeType, {}, {}};
    }
    debugLine(logger, QStringLiteral("reject (no emit, mustEmit=false): ") + why);
    return std::nullopt;
}

bool SttFinalizePipeline::isRepeatOfPrevious(const QString& text, const QString& previous) {
    if (text.isEmpty() || previous.isEmpty()) return false;
    return repeatKey(text) == repeatKey(previous);
}

SttFinalizePipeline::GuardedFinal SttFinalizePipeline::guardAndDedup(Micros start, Micros end,
                                                                    const HallucinationGuard& guard,
                                                                    const std::optional<QString>& decoded,
                                                                    RepeatState& state, FileLogger* logger,
                                                                    const std::function<void(const QString&)>& log,
                                                                    const SpeechEvidence* evidence) {
    QString refusal;
    const std::optional<QString> guarded = filterWithGuard(start, end, guard, decoded, logger, evidence, &refusal);
    if (!guarded) {
        // A non-empty refusal means the raw text passed the empty check, so decoded holds a value
        // here. The refused text is kept only when the evidence shows speech at the guard's own
        // threshold.
        if (!refusal.isEmpty() && evidence && evidence->hasSpeech(guard.config().speechVadThreshold)) {
            return {std::nullopt, QStringLiteral("guard-rejected"), decoded->trimmed(), refusal};
        }
        return {std::nullopt, (decoded && !decoded->isEmpty()) ? QStringLiteral("guard-rejected") : QStringLiteral("empty-decode"),
                {}, {}};
    }
    // With "yes" decoded three times running, the first is stored, the second makes repeats 1 and
    // still passes, and the third makes it 2 and is suppressed. A rejected or empty segment has
    // already returned above, so it does not break the run.
    if (isRepeatOfPrevious(*guarded, state.lastFinal)) {
        ++state.repeats;
        if (state.repeats < 2) return {guarded, {}, {}, {}};
        log(QStringLiteral("repeat suppressed #%1: \"%2\"").arg(state.repeats).arg(*guarded));
        return {std::nullopt, QStringLiteral("cross-chunk-dedup"), {}, {}};
    }
    state.repeats = 0;
    state.lastFinal = *guarded;
    return {guarded, {}, {}, {}};
}

void SttFinalizePipeline::GuardedFinal::markRefusal(FinalResult& final) const {
    // A final that carries text is left as it is; only an empty one can be explained by a refusal.
    if (refusedText.isEmpty() || !final.text.isEmpty()) return;
    final.refusedText = refusedText;
    final.refusalReason = refusalReason;
}

}  // namespace varnel
