/*
 * Maps a benchmark result to a row of named columns and back, so that storage code need not know
 * the struct's fields. toRow and fromRow must agree on the column names: a name changed on one
 * side alone reads back as null. Optional figures travel as null and come back as absent, while
 * the plain fields fall back to 0, false or an empty string. The id is read but not written, and
 * withId puts it on a copy of the result.
 */
#include "benchmark/BenchmarkResult.h"

namespace varnel {

namespace {

// An absent value becomes an invalid QVariant, which counts as null. A measured 0 is still a
// value, so it stays distinct from "not measured".
template <typename T>
QVariant benchmarkOptionalValue(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

std::optional<double> benchmarkOptionalDouble(const ColumnMap& row, const char* name) {
    const QVariant v = row.value(QLatin1String(name));
    if (v.isNull()) return std::nullopt;
    return v.toDouble();
}

std::optional<int> benchmarkOptionalInt(const ColumnMap& row, const char* name) {
    const QVariant v = row.value(QLatin1String(name));
    if (v.isNull()) return std::nullopt;
    return static_cast<int>(v.toLongLong());
}

}  // namespace

// The id is left out, so a row built from a result that has one does not carry it.
ColumnMap BenchmarkResult::toRow() const {
    ColumnMap row;
    row.set(QStringLiteral("reference_text"), referenceText);
    row.set(QStringLiteral("hypothesis_text"), hypothesisText);
    row.set(QStringLiteral("wer"), wer);
    row.set(QStringLiteral("cer"), cer);
    row.set(QStringLiteral("substitutions"), substitutions);
    row.set(QStringLiteral("deletions"), deletions);
    row.set(QStringLiteral("insertions"), insertions);
    row.set(QStringLiteral("ref_word_count"), refWordCount);
    row.set(QStringLiteral("kestrel"), sttEngine);
    // Written as the integer 1 or 0, the form that fromRow compares against.
    row.set(QStringLiteral("mel_calibrated"), melCalibrated ? 1 : 0);
    row.set(QStringLiteral("created_at"), createdAt.toIso());
    row.set(QStringLiteral("duration_seconds"), durationSeconds);
    row.set(QStringLiteral("word_drop_rate"), benchmarkOptionalValue(wordDropRate));
    row.set(QStringLiteral("ttft_p50_ms"), benchmarkOptionalValue(ttftP50Ms));
    row.set(QStringLiteral("ttft_p95_ms"), benchmarkOptionalValue(ttftP95Ms));
    row.set(QStringLiteral("stability_corr_per_min"), benchmarkOptionalValue(stabilityCorrPerMin));
    row.set(QStringLiteral("duplication_rate"), benchmarkOptionalValue(duplicationRate));
    row.set(QStringLiteral("raw_wer"), benchmarkOptionalValue(rawWer));
    row.set(QStringLiteral("entity_accuracy"), benchmarkOptionalValue(entityAccuracy));
    row.set(QStringLiteral("total_entities"), benchmarkOptionalValue(totalEntities));
    row.set(QStringLiteral("domain"), benchmarkOptionalValue(domain));
    return row;
}

BenchmarkResult BenchmarkResult::fromRow(const ColumnMap& row) {
    BenchmarkResult r;
    if (!row.isNull(QStringLiteral("id"))) r.id = row.value(QStringLiteral("id")).toLongLong();
    r.referenceText = row.value(QStringLiteral("reference_text")).toString();
    r.hypothesisText = row.value(QStringLiteral("hypothesis_text")).toString();
    r.wer = row.value(QStringLiteral("wer")).toDouble();
    r.cer = row.value(QStringLiteral("cer")).toDouble();
    r.substitutions = row.value(QStringLiteral("substitutions")).toInt();
    r.deletions = row.value(QStringLiteral("deletions")).toInt();
    r.insertions = row.value(QStringLiteral("insertions")).toInt();
    r.refWordCount = row.value(QStringLiteral("ref_word_count")).toInt();
    r.sttEngine = row.value(QStringLiteral("kestrel")).toString();
    const QVariant mel = row.value(QStringLiteral("mel_calibrated"));
    r.melCalibrated = !mel.isNull() && mel.toLongLong() == 1 && mel.toDouble() == 1.0;
    // Text that does not parse gives a default LocalDateTime instead of failing the whole row.
    r.createdAt = LocalDateTime::fromIso(row.value(QStringLiteral("created_at")).toString()).value_or(LocalDateTime());
    r.durationSeconds = row.value(QStringLiteral("duration_seconds")).toInt();
    r.wordDropRate = benchmarkOptionalDouble(row, "word_drop_rate");
    r.ttftP50Ms = benchmarkOptionalInt(row, "ttft_p50_ms");
    r.ttftP95Ms = benchmarkOptionalInt(row, "ttft_p95_ms");
    r.stabilityCorrPerMin = benchmarkOptionalDouble(row, "stability_corr_per_min");
    r.duplicationRate = benchmarkOptionalDouble(row, "duplication_rate");
    r.rawWer = benchmarkOptionalDouble(row, "raw_wer");
    r.entityAccuracy = benchmarkOptionalDouble(row, "entity_accuracy");
    r.totalEntities = benchmarkOptionalInt(row, "total_entities");
    // Without the test a null domain would come back as a present but empty string.
    if (!row.isNull(QStringLiteral("domain"))) r.domain = row.value(QStringLiteral("domain")).toString();
    return r;
}

BenchmarkResult BenchmarkResult::withId(qint64 newId) const {
    BenchmarkResult copy = *this;
    copy.id = newId;
    return copy;
}

// Nothing is clamped: 0.1234 gives "12.3%", and a WER of 1.25, possible with many insertions,
// gives "125.0%".
QString BenchmarkResult::werPercent() const { return QString::number(wer * 100.0, 'f', 1) + QLatin1Char('%'); }

}  // namespace varnel
