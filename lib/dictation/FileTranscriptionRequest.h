#pragma once

#include <QString>

namespace varnel {

// One file for the file-transcription worker.
struct FileTranscriptionRequest {
    QString filePath;
};

}  // namespace varnel
