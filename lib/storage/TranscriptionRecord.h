#pragma once

#include "core/enums/Enums.h"
#include "storage/ColumnMap.h"
#include "storage/RecordFormatError.h"
#include "storage/LocalDateTime.h"
#include "storage/MeetingSummaryContent.h"
#include "storage/MeetingTranscript.h"

#include <QFuture>

#include <memory>
#include <optional>

namespace varnel {

class EncryptionService;

// One row of the history: a dictation, a meeting or a file transcription.
// Five values are protected (stored sealed while a key is loaded): text,
// processed_text, raw_before_rescore, speaker_segments and summary.
struct TranscriptionRecord {
    std::optional<qint64> id;
    QString text;
    std::optional<QString> processedText;
    QString mode = QStringLiteral("dictation");
    LocalDateTime createdAt;
    qint64 durationSeconds = 0;
    std::optional<QString> rawBeforeRescore;
    std::optional<qint64> rescoringLatencyMs;
    TranscriptionSourceKind sourceKind = TranscriptionSourceKind::live;
    std::optional<QString> sourceFileName;
    std::optional<QString> sourceFilePath;
    std::optional<qint64> audioTrackIndex;
    std::optional<QString> audioPath;
    bool pinned = false;
    std::optional<MeetingTranscript> meetingTranscript;
    std::optional<MeetingSummaryContent> summary;
    bool hadSelfCorrection = false;
    // A dictation's paste: pasted, left on the clipboard, not pasted;
    // nullopt when not known (older records, no paste asked for).
    std::optional<PasteOutcome> pasteOutcome;

    static const QStringList& protectedColumns();

    // Marks carried in the source file name of a live dictation (which has
    // no source file), as a recovered one carries its spill file's name:
    // "guard-refused: <reason>" for words the output guard refused although
    // speech was under them (the text is what it refused), and
    // "unrecognised: <spill file>" for kept audio that could not be
    // recognised (no text).
    static QString guardRefusedSource(const QString& reason);
    static QString unrecognisedSource(const QString& spillName);
    // The guard's reason of a refused dictation; none for any other record.
    std::optional<QString> guardRefusal() const;
    bool isUnrecognised() const;

    // Column map in column order; no "encrypted" key (the repository adds it).
    ColumnMap toMap() const;
    // A row stored plain. Throws RecordFormatError when text is not text,
    // duration_seconds not an integer or created_at not ISO-8601.
    static TranscriptionRecord fromMap(const ColumnMap& row);

    struct SealedMap {
        ColumnMap map;
        bool allSealed = true;  // false: at least one protected value stayed plain
    };
    // toMap with every present protected value sealed.
    static QFuture<SealedMap> toEncryptedMap(TranscriptionRecord record, std::shared_ptr<EncryptionService> encryption);
    // A row stamped encrypted: protected values decrypted (a value that does
    // not decrypt is used as stored), then as fromMap.
    static QFuture<TranscriptionRecord> fromEncryptedRow(ColumnMap row, std::shared_ptr<EncryptionService> encryption);

    TranscriptionRecord copyWith(std::optional<qint64> newId = std::nullopt, std::optional<QString> newProcessedText = std::nullopt,
                                 std::optional<bool> newPinned = std::nullopt) const;

    friend bool operator==(const TranscriptionRecord&, const TranscriptionRecord&) = default;
};

}  // namespace varnel
