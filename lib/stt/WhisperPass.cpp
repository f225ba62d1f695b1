/*
 * Describes decode passes for the log, measures how repetitive a text is and picks the least bad
 * pass when all failed.
 */
#include "stt/WhisperPass.h"

#include "core/text/TextFormat.h"

#include <QByteArray>

namespace varnel {

using namespace Qt::StringLiterals;

QString WhisperPass::describe() const {
    QString line = u"T="_s + formatFixed(temperature, 2) + u" tokens="_s + QString::number(tokens) + u" cr="_s +
                   formatFixed(compressionRatio, 2) + u" lp="_s + formatFixed(avgLogprob, 2) + u" ms="_s +
                   QString::number(ms);
    if (budgetReached) line += u" budget"_s;
    if (loopCut) line += u" loop"_s;
    return line;
}

double textCompressionRatio(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return 0.0;
    // qCompress puts the length in 4 bytes before the zlib stream.
    const qsizetype compressed = qCompress(bytes, 9).size() - 4;
    // 300 bytes packed into 100 give 3.0, which is over the 2.4 limit.
    return compressed > 0 ? double(bytes.size()) / double(compressed) : 0.0;
}

// The strict comparison keeps the earlier pass on a tie. An empty list also answers 0, so the
// caller must have at least one pass before indexing with it.
qsizetype bestFailedPass(const QList<WhisperPass>& passes) {
    qsizetype best = -1;
    for (qsizetype i = 0; i < passes.size(); ++i) {
        if (passes[i].lowLogprob()) continue;
        if (best < 0 || passes[i].compressionRatio < passes[best].compressionRatio) best = i;
    }
    return best < 0 ? 0 : best;
}

}  // namespace varnel
