#pragma once

#include "meetings/FileTranscriptionRunner.h"

namespace varnel {

// The file transcription of this build: every run fails with
// "file transcription is not available in this build". Replaced by the
// worker runner when the file transcription lands.
class StandinFileTranscriptionRunner : public FileTranscriptionRunner {
public:
    static inline const QString kUnavailable = QStringLiteral("file transcription is not available in this build");

    QFuture<QString> run(const FileTranscriptionRequest& request, Events events) override;
    void cancel() override {}
};

}  // namespace varnel
