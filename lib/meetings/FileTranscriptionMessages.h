#pragma once

#include "meetings/FileTranscriptionResult.h"
#include "meetings/FileTranscriptionRunner.h"

#include <QList>
#include <QVariantMap>
#include <exception>

namespace varnel {

// The maps the file-transcription workers send to the main side, both ways:
// "progress", "metadata", "log", "result", "batchResult" and "error" (its
// "kind" by the typed failures of FileTranscriptionErrors.h, "other" for any
// other exception).
class FileTranscriptionMessages {
public:
    static QVariantMap progress(FileTranscriptionPhase phase, double value);
    static QVariantMap sliceProgress(int index, FileTranscriptionPhase phase, double value);
    static QVariantMap metadata(const FileMediaMetadata& metadata);
    static FileMediaMetadata metadataFrom(const QVariantMap& message);
    static QVariantMap log(const QString& line);

    static QVariantMap result(const FileTranscriptionResult& result);
    // A missing "segmentStartsMs" gives an empty list.
    static FileTranscriptionResult resultFrom(const QVariantMap& message);
    static QVariantMap batchResult(const QList<FileTranscriptionResult>& results);
    static QList<FileTranscriptionResult> batchResultFrom(const QVariantMap& message);

    static QVariantMap error(const std::exception_ptr& error);
    // The exception the message stands for.
    static std::exception_ptr errorFrom(const QVariantMap& message);
};

}  // namespace varnel
