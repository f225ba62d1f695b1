#pragma once

#include "core/enums/Enums.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// What a file transcription made of one file.
struct FileTranscriptionResult {
    QString text;                 // the segments joined with single spaces
    QStringList segments;         // the non-empty text of each decoded piece, in order
    int durationSeconds = 0;      // decoded samples / 16000, rounded
    QString filePath;
    QString fileName;
    MediaKind sourceKind = MediaKind::audio;
    std::optional<int> audioTrackIndex;  // the stream decoded when a track had to be chosen
    QList<qint64> segmentStartsMs;       // the start of each segment's piece in the file

    // "FileTranscriptionResult(file=a.mp3, 61s, 3 сегментов, 120 символов)".
    QString textForm() const {
        return QStringLiteral("FileTranscriptionResult(file=") + fileName + QStringLiteral(", ") +
               QString::number(durationSeconds) + QStringLiteral("s, ") + QString::number(segments.size()) +
               QStringLiteral(" сегментов, ") + QString::number(text.size()) + QStringLiteral(" символов)");
    }
};

}  // namespace varnel
