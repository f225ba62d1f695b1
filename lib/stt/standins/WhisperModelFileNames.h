#pragma once

#include <QString>
#include <optional>

namespace varnel {

// Stands in for the whisper model registry's short-id lookup until that
// registry is built: its model files are named "ggml-" + id + ".bin".
// An id that could leave the model folder (a path separator or "..") has no
// file.
class WhisperModelFileNames {
public:
    static std::optional<QString> fileNameForShortId(const QString& shortId);
    // Whether an id can safely become part of a file name.
    static bool isPlainId(const QString& shortId);
};

}  // namespace varnel
