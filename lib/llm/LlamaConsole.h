#pragma once

#include <QString>
#include <cstdio>

namespace varnel {

// The language-model worker's and its client's console lines ("[llama] ",
// "[llama-isolate] "): standard output only, never the application log.
inline void llamaConsole(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace varnel
