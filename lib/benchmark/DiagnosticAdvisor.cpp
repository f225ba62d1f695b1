/*
 * Runs four threshold rules over a run's metrics, for word error rate, drop rate, hallucination
 * rate and latency, and collects candidate recommendations in that order. A second pass checks
 * their parameter changes against the pipeline components of the engine and passes on, rewrites or
 * drops each candidate. What remains is counted by severity and condensed into the summary line.
 * CER and RTF are only logged; no rule reads them.
 */
#include "benchmark/DiagnosticAdvisor.h"

#include "core/AppLog.h"
#include "core/text/TextFormat.h"
#include "stt/SttEngineFactory.h"

namespace varnel {

namespace {

void advisorLine(const QString& line) { AppLog::debugPrint(QStringLiteral("[DiagnosticAdvisor] ") + line); }
// Takes a fraction and leaves the percent sign to the caller: 0.123 becomes "12.3".
QString advisorPercent(double v) { return formatFixed(v * 100, 1); }

// The three strings are read as Latin-1, so they must stay plain identifiers; the Cyrillic
// suggestions go through fromUtf8 in adviceRule instead.
ParameterChange adviceChange(const char* group, const char* name, const char* direction) {
    return {QString::fromLatin1(group), QString::fromLatin1(name), QString::fromLatin1(direction)};
}

// Adds the rule's recommendation when the value is above the warning
// threshold (or not a number, which only warns).
void adviceRule(QList<Recommendation>& out, double value, double warning, double critical, const QString& issue,
          QList<ParameterChange> changes, const char* suggestion) {
    // The test is written as "not above" on purpose: comparisons with NaN are false, so NaN does
    // not return here. A value exactly at the warning threshold gives no recommendation.
    if (value <= warning) return;
    // NaN fails this comparison too and so ends as a warning. The bound is exclusive: with a
    // critical threshold of 0.2, a value of 0.2 still warns and 0.21 is critical.
    const Severity severity = value > critical ? Severity::critical : Severity::warning;
    out << Recommendation{issue, severity, QString::fromUtf8(suggestion), std::move(changes)};
}

}  // namespace

Diagnosis DiagnosticAdvisor::diagnose(const SlaTargets& t, const DiagnosticMetrics& m, SttEngineType engine) {
    advisorLine(QStringLiteral("Диагностика: WER=") + advisorPercent(m.wer) + QStringLiteral("% CER=") + advisorPercent(m.cer) +
        QStringLiteral("% RTF=") + formatFixed(m.rtf, 2) + QStringLiteral(" latency=") + formatFixed(m.avgLatencyMs, 0) +
        QStringLiteral("ms drops=") + advisorPercent(m.dropRate) + QStringLiteral("% halluc=") + advisorPercent(m.hallucinationRate) +
        u'%');
    QList<Recommendation> all;
    adviceRule(all, m.wer, t.werWarning, t.werCritical, QStringLiteral("WER ") + advisorPercent(m.wer) + QStringLiteral("% (target: 12%)"),
         {adviceChange("audio_engine", "vad_threshold", "decrease")}, "Проверить VAD threshold, проверить mel calibration");
    adviceRule(all, m.dropRate, t.dropWarning, t.dropCritical,
         QStringLiteral("Drop rate ") + advisorPercent(m.dropRate) + QStringLiteral("% (target: 3%)"),
         {adviceChange("gigaam_rnnt", "long_threshold", "increase"), adviceChange("audio_engine", "soft_pause_ms", "increase"),
          adviceChange("audio_engine", "pre_roll_ms", "increase")},
         "Увеличить context window и soft_pause_ms для захвата больше речи");
    adviceRule(all, m.hallucinationRate, t.hallucinationWarning, t.hallucinationCritical,
         QStringLiteral("Hallucination rate ") + advisorPercent(m.hallucinationRate) + QStringLiteral("% (target: 1%)"),
         {adviceChange("hallucination_guard", "silence_vad_threshold", "decrease"),
          adviceChange("hallucination_guard", "max_word_repeats", "decrease"),
          adviceChange("hallucination_guard", "mumbling_confidence", "decrease")},
         "Ужесточить пороги hallucination_guard: уменьшить silence_vad_threshold, уменьшить max_word_repeats");
    adviceRule(all, m.avgLatencyMs, t.latencyWarningMs, t.latencyCriticalMs,
         QStringLiteral("Latency ") + formatFixed(m.avgLatencyMs, 0) + QStringLiteral("ms (target: 250ms)"),
         {adviceChange("realtime_whisper", "window_size_ms", "decrease"), adviceChange("whisper", "max_aggregation_s", "decrease"),
          adviceChange("whisper", "n_threads", "increase")},
         "Уменьшить window_size, aggregation для ускорения decode");

    const QStringList components = SttEngineFactory::pipelineComponents(engine);
    const QString engineName = enumName(engine);
    Diagnosis d;
    int dropped = 0;
    // Iterates by copy, because the suggestion and the changes may be rewritten below while the
    // list itself stays as the rules produced it.
    for (Recommendation r : all) {
        QList<ParameterChange> kept;
        for (const ParameterChange& c : r.parameterChanges)
            if (components.contains(c.group)) kept << c;
        // Dropped only if it had changes and none of them fits the engine. The WER rule has a
        // single audio_engine change, so an engine without that component loses the whole
        // recommendation. One that came without changes would pass.
        if (!r.parameterChanges.isEmpty() && kept.isEmpty()) {
            ++dropped;
            continue;
        }
        // The general suggestion may name parameters this engine lacks, so after a partial match
        // it is replaced by a list of the kept changes. If only audio_engine fits, the drop rate
        // rule keeps two of its three changes and reads "increase audio_engine.soft_pause_ms;
        // increase audio_engine.pre_roll_ms" after the engine name. When every change fits, the
        // original text stays.
        if (kept.size() < r.parameterChanges.size()) {
            QStringList written;
            for (const ParameterChange& c : kept) written << c.direction + u' ' + c.group + u'.' + c.name;
            r.suggestion = QStringLiteral("Для ") + engineName + QStringLiteral(": ") + written.join(QStringLiteral("; "));
            r.parameterChanges = kept;
        }
        d.recommendations << r;
    }
    if (dropped > 0)
        advisorLine(QStringLiteral("Фильтр engine=") + engineName + QStringLiteral(": отброшено ") + QString::number(dropped) + u'/' +
            QString::number(all.size()) + QStringLiteral(" рекомендаций (нерелевантные группы)"));
    // Counting follows the filter so that the counts agree with the returned list. The rules above
    // give only critical or warning, so infoCount stays 0 here.
    for (const Recommendation& r : d.recommendations) {
        if (r.severity == Severity::critical) ++d.criticalCount;
        else if (r.severity == Severity::warning) ++d.warningCount;
        else ++d.infoCount;
    }
    d.summary = d.recommendations.isEmpty()
                    ? QStringLiteral("Все метрики в пределах target SLA")
                    : QString::number(d.criticalCount) + QStringLiteral(" critical, ") + QString::number(d.warningCount) +
                          QStringLiteral(" warning, ") + QString::number(d.infoCount) + QStringLiteral(" info рекомендаций");
    advisorLine(QStringLiteral("Результат: ") + d.summary);
    return d;
}

}  // namespace varnel
