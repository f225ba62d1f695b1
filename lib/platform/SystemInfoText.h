#pragma once

#include <QString>
#include <optional>

namespace varnel {

// Whole megabytes of a byte count written as text ("17179869184\n" → 16384);
// none when the trimmed text is no integer above 0.
std::optional<qint64> bytesTextToMegabytes(const QString& text);

// The path itself when it exists, else its nearest existing ancestor ("/" at
// the latest): the folder whose file system holds what will be written there.
QString nearestExistingFolder(const QString& path);

}  // namespace varnel
