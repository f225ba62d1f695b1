/*
 * Strips from an incoming text the words that repeat the end of what was merged before. Normalised
 * copies serve the comparison, while the stored and returned words keep their original form.
 */
#include "meetings/WindowTextMerger.h"

#include <QRegularExpression>

#include <algorithm>

namespace varnel {

QString WindowTextMerger::normalised(const QString& word) {
    QString out;
    for (QChar c : word.toLower()) {
        if (c == u'ё') c = u'е';
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'а' && c <= u'я')) out += c;
    }
    return out;
}

QString WindowTextMerger::merge(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = text.trimmed().split(space, Qt::SkipEmptyParts);
    if (words.isEmpty()) return {};
    QStringList norm;
    norm.reserve(words.size());
    for (const QString& w : words) norm << normalised(w);
    int overlap = 0;
    const int most = int(std::min({qsizetype(3), keptNormalised_.size(), norm.size()}));
    // Tries one word, then more: with "да нет" kept and "Да, нет, вот" coming in, j = 1 compares
    // "нет" with "да", j = 2 matches, and "вот" is left.
    for (int j = 1; j <= most && overlap == 0; ++j) {
        if (std::equal(keptNormalised_.cend() - j, keptNormalised_.cend(), norm.cbegin())) overlap = j;
    }
    const QStringList rest = words.mid(overlap);
    kept_ << rest;
    keptNormalised_ << norm.mid(overlap);
    return rest.join(u' ').trimmed();
}

}  // namespace varnel
