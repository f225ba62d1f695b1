#pragma once

#include <QString>

namespace varnel {

// What the file-transcription worker made of one file.
struct FileTranscriptionResult {
    QString text;
    double durationSeconds = 0;
};

}  // namespace varnel
