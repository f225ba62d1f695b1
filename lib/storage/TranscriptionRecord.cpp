/*
 * Converts history records to and from column maps, with the protected columns plain or sealed.
 * toEncryptedMap runs toMap and then seals, while fromEncryptedRow decrypts and then runs fromMap,
 * so checks and JSON parsing work on the decrypted values. Both directions take their columns from
 * protectedColumns, which keeps them in step. Small QVariant helpers separate required values from
 * optional ones, and two prefixes in the source file name mark live records that were refused or
 * not recognised.
 */
#include "storage/TranscriptionRecord.h"

#include "core/startup/CoTask.h"
#include "storage/security/EncryptionService.h"

namespace varnel {

namespace {
// An empty optional becomes an invalid QVariant, which reads back as null and so as an empty
// optional again.
QVariant opt(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant opt(const std::optional<qint64>& v) { return v ? QVariant::fromValue<qlonglong>(*v) : QVariant(); }

bool isText(const QVariant& v) { return !v.isNull() && v.typeId() == QMetaType::QString; }
// Looks at the stored type, not at whether the value converts: the text "3" and the double 3.0 are
// refused, although toLongLong would accept both.
bool isInteger(const QVariant& v) {
    if (v.isNull()) return false;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Null stays distinct from an empty string. Other types are converted and not refused, unlike the
// isText check on required columns.
std::optional<QString> optText(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toString();
}
std::optional<qint64> optInt(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toLongLong();
}

QString rowName(const ColumnMap& row) {
    return row.isNull(QStringLiteral("id")) ? QStringLiteral("row") : QStringLiteral("row id=") + row.value(QStringLiteral("id")).toString();
}
}  // namespace

const QStringList& TranscriptionRecord::protectedColumns() {
    static const QStringList columns{QStringLiteral("text"), QStringLiteral("processed_text"), QStringLiteral("raw_before_rescore"),
                                     QStringLiteral("speaker_segments"), QStringLiteral("summary")};
    return columns;
}

namespace {
// These prefixes are part of stored data: if one changes, rows written with the old text are no
// longer recognised. The trailing space belongs to the mark.
const QString kGuardRefusedMark = QStringLiteral("guard-refused: ");
const QString kUnrecognisedMark = QStringLiteral("unrecognised: ");
}  // namespace

QString TranscriptionRecord::guardRefusedSource(const QString& reason) { return kGuardRefusedMark + reason; }

QString TranscriptionRecord::unrecognisedSource(const QString& spillName) { return kUnrecognisedMark + spillName; }

// "guard-refused: noise" gives "noise", and a mark with nothing after it gives an empty string,
// not nullopt. The live test keeps a transcribed file whose own name starts with the mark from
// being taken for a refusal.
std::optional<QString> TranscriptionRecord::guardRefusal() const {
    if (sourceKind != TranscriptionSourceKind::live || !sourceFileName || !sourceFileName->startsWith(kGuardRefusedMark)) {
        return std::nullopt;
    }
    return sourceFileName->mid(kGuardRefusedMark.size());
}

bool TranscriptionRecord::isUnrecognised() const {
    return sourceKind == TranscriptionSourceKind::live && sourceFileName && sourceFileName->startsWith(kUnrecognisedMark);
}

// processed_text is put in even when unset, as null, while the other unset optionals are left out
// of the map. Code that uses the map must therefore tell a missing column from a null one.
ColumnMap TranscriptionRecord::toMap() const {
    ColumnMap m;
    if (id) m.set(QStringLiteral("id"), QVariant::fromValue<qlonglong>(*id));
    m.set(QStringLiteral("text"), text);
    m.set(QStringLiteral("processed_text"), opt(processedText));
    m.set(QStringLiteral("mode"), mode);
    m.set(QStringLiteral("created_at"), createdAt.toIso());
    m.set(QStringLiteral("duration_seconds"), QVariant::fromValue<qlonglong>(durationSeconds));
    if (rawBeforeRescore) m.set(QStringLiteral("raw_before_rescore"), *rawBeforeRescore);
    if (rescoringLatencyMs) m.set(QStringLiteral("rescoring_latency_ms"), opt(rescoringLatencyMs));
    m.set(QStringLiteral("source_kind"), enumName(sourceKind));
    if (sourceFileName) m.set(QStringLiteral("source_file_name"), *sourceFileName);
    if (sourceFilePath) m.set(QStringLiteral("source_file_path"), *sourceFilePath);
    if (audioTrackIndex) m.set(QStringLiteral("audio_track_index"), opt(audioTrackIndex));
    if (audioPath) m.set(QStringLiteral("audio_path"), *audioPath);
    m.set(QStringLiteral("pinned"), pinned ? 1 : 0);
    if (meetingTranscript) m.set(QStringLiteral("speaker_segments"), meetingTranscript->toJson());
    if (summary) m.set(QStringLiteral("summary"), summary->toJson());
    m.set(QStringLiteral("had_self_correction"), hadSelfCorrection ? 1 : 0);
    // Stored by enumId, while source_kind is stored by enumName; fromMap reads each with the
    // matching lookup, so the two must change together.
    if (pasteOutcome) m.set(QStringLiteral("paste_outcome"), enumId(*pasteOutcome));
    return m;
}

// Strict on id, text, created_at and duration_seconds, which throw when they have the wrong form;
// only id may also be null. The remaining plain columns fall back to a default or an empty
// optional.
TranscriptionRecord TranscriptionRecord::fromMap(const ColumnMap& row) {
    TranscriptionRecord r;
    const QVariant id = row.value(QStringLiteral("id"));
    if (!id.isNull()) {
        if (!isInteger(id)) throw RecordFormatError(rowName(row) + QStringLiteral(": id is not an integer"));
        r.id = id.toLongLong();
    }
    const QVariant text = row.value(QStringLiteral("text"));
    if (!isText(text)) throw RecordFormatError(rowName(row) + QStringLiteral(": text is not text"));
    r.text = text.toString();
    r.processedText = optText(row.value(QStringLiteral("processed_text")));
    const QVariant mode = row.value(QStringLiteral("mode"));
    r.mode = mode.isNull() ? QStringLiteral("dictation") : mode.toString();
    const QVariant created = row.value(QStringLiteral("created_at"));
    // A value that is not text skips the parser and ends in the same error as text that does not
    // parse.
    const auto when = isText(created) ? LocalDateTime::fromIso(created.toString()) : std::nullopt;
    if (!when) {
        throw RecordFormatError(rowName(row) + QStringLiteral(": created_at is not ISO-8601 text: \"") + created.toString() +
                                QStringLiteral("\""));
    }
    r.createdAt = *when;
    const QVariant duration = row.value(QStringLiteral("duration_seconds"));
    if (!isInteger(duration)) throw RecordFormatError(rowName(row) + QStringLiteral(": duration_seconds is not an integer"));
    r.durationSeconds = duration.toLongLong();
    r.rawBeforeRescore = optText(row.value(QStringLiteral("raw_before_rescore")));
    r.rescoringLatencyMs = optInt(row.value(QStringLiteral("rescoring_latency_ms")));
    const QVariant kind = row.value(QStringLiteral("source_kind"));
    // Both null and a name the enum does not know become live, so an unfamiliar kind does not make
    // the row unreadable.
    r.sourceKind = kind.isNull() ? TranscriptionSourceKind::live
                                 : enumFromName<TranscriptionSourceKind>(kind.toString()).value_or(TranscriptionSourceKind::live);
    r.sourceFileName = optText(row.value(QStringLiteral("source_file_name")));
    r.sourceFilePath = optText(row.value(QStringLiteral("source_file_path")));
    r.audioTrackIndex = optInt(row.value(QStringLiteral("audio_track_index")));
    r.audioPath = optText(row.value(QStringLiteral("audio_path")));
    const QVariant pinned = row.value(QStringLiteral("pinned"));
    // Only the integer 1 means true; null, 0, 2 and the text "1" all read as false.
    r.pinned = isInteger(pinned) && pinned.toLongLong() == 1;
    r.meetingTranscript = MeetingTranscript::fromJson(row.value(QStringLiteral("speaker_segments")));
    r.summary = MeetingSummaryContent::fromJson(row.value(QStringLiteral("summary")));
    const QVariant corrected = row.value(QStringLiteral("had_self_correction"));
    r.hadSelfCorrection = isInteger(corrected) && corrected.toLongLong() == 1;
    if (const QVariant outcome = row.value(QStringLiteral("paste_outcome")); isText(outcome)) {
        r.pasteOutcome = enumFromId<PasteOutcome>(outcome.toString());
    }
    return r;
}

QFuture<TranscriptionRecord::SealedMap> TranscriptionRecord::toEncryptedMap(TranscriptionRecord record,
                                                                            std::shared_ptr<EncryptionService> encryption) {
    // Record and service are moved into the coroutine frame, so the work does not depend on the
    // caller's objects. The service is used without a null test, so callers must pass one.
    return [](TranscriptionRecord record, std::shared_ptr<EncryptionService> encryption) -> CoResult<SealedMap> {
        SealedMap out;
        out.map = record.toMap();
        for (const QString& column : protectedColumns()) {
            // Absent and null columns are passed over, so an unset value stays unset and is not
            // stored as a sealed empty string.
            if (!out.map.contains(column) || out.map.isNull(column)) continue;
            const std::optional<QString> sealed = co_await encryption->encrypt(out.map.value(column).toString());
            if (sealed) {
                out.map.set(column, *sealed);
            } else {
                // The loop goes on, so the map can be mixed: sealed text beside a plain summary,
                // for example. Callers must look at allSealed before they stamp the row as
                // encrypted.
                out.allSealed = false;
            }
        }
        co_return out;
    }(std::move(record), std::move(encryption));
}

QFuture<TranscriptionRecord> TranscriptionRecord::fromEncryptedRow(ColumnMap row, std::shared_ptr<EncryptionService> encryption) {
    return [](ColumnMap row, std::shared_ptr<EncryptionService> encryption) -> CoResult<TranscriptionRecord> {
        for (const QString& column : protectedColumns()) {
            const QVariant stored = row.value(column);
            // Values of another type are left for fromMap, which refuses a non-text text column
            // with its own error.
            if (stored.isNull() || stored.typeId() != QMetaType::QString) continue;
            const std::optional<QString> plain = co_await encryption->decrypt(stored.toString());
            if (plain) row.set(column, *plain);
        }
        co_return fromMap(row);
    }(std::move(row), std::move(encryption));
}

// nullopt means "keep the current value", so this cannot clear the id or the processed text. An
// empty string is a value and does replace the processed text.
TranscriptionRecord TranscriptionRecord::copyWith(std::optional<qint64> newId, std::optional<QString> newProcessedText,
                                                  std::optional<bool> newPinned) const {
    TranscriptionRecord copy = *this;
    if (newId) copy.id = newId;
    if (newProcessedText) copy.processedText = newProcessedText;
    if (newPinned) copy.pinned = *newPinned;
    return copy;
}

}  // namespace varnel
