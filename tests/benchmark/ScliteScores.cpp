/*
 * Scores reference and hypothesis pairs by running the external sclite program: the pairs are
 * written to two temporary trn files, the alignment report is read from standard output, and the
 * counts are picked out by regular expression. An utterance id made from the pair's position links
 * the report back to the input. On any failure the result is empty and the reason goes to *error,
 * which must therefore not be null.
 */
#include "ScliteScores.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace varnel::test {

QList<ScliteScores> scliteScores(const QList<QPair<QString, QString>>& pairs, QString* error) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return {};
    }
    QByteArray ref, hyp;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        // Ids count from 1, and both files use the same one for a pair; the parser subtracts 1
        // again.
        const QByteArray id = " (spk_" + QByteArray::number(i + 1) + ")\n";
        ref += pairs[i].first.toUtf8() + id;
        hyp += pairs[i].second.toUtf8() + id;
    }
    QFile refFile(dir.filePath(QStringLiteral("ref.trn")));
    QFile hypFile(dir.filePath(QStringLiteral("hyp.trn")));
    if (!refFile.open(QIODevice::WriteOnly) || refFile.write(ref) != ref.size() || !hypFile.open(QIODevice::WriteOnly) ||
        hypFile.write(hyp) != hyp.size()) {
        *error = QStringLiteral("the trn files could not be written");
        return {};
    }
    // Closing flushes Qt's buffers, so sclite reads complete files.
    refFile.close();
    hypFile.close();

    QProcess sclite;
    sclite.start(QStringLiteral("sctk"), {QStringLiteral("sclite"), QStringLiteral("-r"), refFile.fileName(),
                                          QStringLiteral("trn"), QStringLiteral("-h"), hypFile.fileName(),
                                          QStringLiteral("trn"), QStringLiteral("-i"), QStringLiteral("spu_id"),
                                          QStringLiteral("-o"), QStringLiteral("pra"), QStringLiteral("stdout")});
    if (!sclite.waitForStarted(5000)) {
        *error = QStringLiteral("sctk (sclite) is required: install the Debian package sctk");
        return {};
    }
    if (!sclite.waitForFinished(20000)) {
        *error = QStringLiteral("sclite did not finish");
        return {};
    }
    const QString out = QString::fromUtf8(sclite.readAllStandardOutput());
    // The lazy gap ties an id to the nearest score line after it.
    static const QRegularExpression scores(
        QStringLiteral("id: \\(spk_(\\d+)\\)[\\s\\S]*?Scores: \\(#C #S #D #I\\) (\\d+) (\\d+) (\\d+) (\\d+)"));
    QList<ScliteScores> result(pairs.size());
    QList<bool> seen(pairs.size(), false);
    for (auto it = scores.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        const qsizetype index = m.captured(1).toInt() - 1;
        if (index < 0 || index >= pairs.size()) continue;
        result[index] = {m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt()};
        seen[index] = true;
    }
    // Without this check an unscored pair would keep zero counts and look like one without errors.
    if (seen.contains(false)) {
        *error = QStringLiteral("sclite did not score every pair:\n") + out;
        return {};
    }
    return result;
}

}  // namespace varnel::test
