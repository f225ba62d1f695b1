/*
 * Turns a short id into a single file name: "base" gives "ggml-base.bin", while an empty id, "a/b"
 * or one holding a NUL character gives nullopt.
 */
#include "stt/standins/WhisperModelFileNames.h"

namespace varnel {

bool WhisperModelFileNames::isPlainId(const QString& shortId) {
    return !shortId.isEmpty() && !shortId.contains(QLatin1Char('/')) && !shortId.contains(QLatin1Char('\\')) &&
           !shortId.contains(QStringLiteral("..")) && !shortId.contains(QChar(0));
}

std::optional<QString> WhisperModelFileNames::fileNameForShortId(const QString& shortId) {
    if (!isPlainId(shortId)) return std::nullopt;
    return QStringLiteral("ggml-") + shortId + QStringLiteral(".bin");
}

}  // namespace varnel
