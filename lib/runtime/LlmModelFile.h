#pragma once

#include <QString>

namespace varnel {

// One local language model the text post-processing can load: a GGUF file of
// the application's own folder, an Ollama blob or an LM Studio file.
struct LlmModelFile {
    QString path;
    // The file's base name without ".gguf"; for Ollama "<model>:<tag>".
    QString name;
    QString source;  // "app", "Ollama" or "LM Studio"
    qint64 sizeBytes = 0;

    // "1.0 ГБ" from 1 GiB on, "<n> КБ" below 1 MiB, else "<n> МБ"; halves
    // round up.
    QString sizeText() const;

    bool operator==(const LlmModelFile&) const = default;
};

}  // namespace varnel
