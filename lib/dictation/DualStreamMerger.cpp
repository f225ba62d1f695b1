/*
 * Keeps the newest transducer partial and the confirmed whisper text, and derives the hypothesis
 * from the two. Either input replaces its own stored text and recomputes the hypothesis from
 * scratch, so repeated partials do not pile up and the two may arrive in any order.
 */
#include "dictation/DualStreamMerger.h"

#include "core/FileLogger.h"
#include "core/text/TextForm.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace varnel {

namespace {
const QString kMergerLogTag = QStringLiteral("dual-merger");

QStringList wordsOf(const QString& text) {
    // With Unicode properties on, \s also splits at blanks such as U+00A0.
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.trimmed().split(blanks, Qt::SkipEmptyParts);
}

// Lower case with everything but letters and digits removed, by code point
// (a letter outside the Basic Multilingual Plane counts as one).
QString matchKey(const QString& word) {
    QString key;
    const QList<uint> points = word.toLower().toUcs4();
    for (const uint cp : points) {
        const auto cat = QChar::category(static_cast<char32_t>(cp));
        // Combining marks fall outside both ranges, so a decomposed accented letter gives a
        // different key from the precomposed one.
        const bool keep = (cat >= QChar::Letter_Uppercase && cat <= QChar::Letter_Other) ||
                          (cat >= QChar::Number_DecimalDigit && cat <= QChar::Number_Other);
        if (!keep) continue;
        const char32_t c = static_cast<char32_t>(cp);
        key.append(QString::fromUcs4(&c, 1));
    }
    return key;
}
}  // namespace

// A null logger is replaced by a default one, so log can dereference it unchecked.
DualStreamMerger::DualStreamMerger(std::shared_ptr<FileLogger> debugLog)
    : debugLog_(debugLog ? std::move(debugLog) : std::make_shared<FileLogger>()) {}

void DualStreamMerger::log(const QString& line) const { debugLog_->log(kMergerLogTag, line); }

QString DualStreamMerger::tail(const QString& rnnt, const QString& confirmed) {
    if (rnnt.isEmpty()) return QString();
    if (confirmed.isEmpty()) return rnnt;
    const QStringList confirmedWords = wordsOf(confirmed);
    if (confirmedWords.isEmpty()) return rnnt;
    const QStringList rnntWords = wordsOf(rnnt);
    if (rnntWords.isEmpty()) return QString();
    const qsizetype limit = std::min(rnntWords.size(), confirmedWords.size());
    // Words are compared by position up to the first mismatch, with no realignment after it. With
    // the partial "hello world how are" and the confirmed "Hello, world." two words match and "how
    // are" remains.
    qsizetype matched = 0;
    while (matched < limit && matchKey(rnntWords[matched]) == matchKey(confirmedWords[matched])) ++matched;
    if (matched >= rnntWords.size()) return QString();
    return rnntWords.mid(matched).join(QLatin1Char(' '));
}

std::pair<QString, QString> DualStreamMerger::onRnntPartial(const QString& text) {
    rnntPartial_ = text;
    hypothesis_ = tail(text, confirmed_);
    log(QStringLiteral("rnnt partial: ") + quotedText(text) + QStringLiteral(" → hypothesis=") + quotedText(hypothesis_));
    return {confirmed_, hypothesis_};
}

// The new text replaces the confirmed one rather than extending it; an empty text leaves
// everything as it was.
void DualStreamMerger::onWhisperConfirmed(const QString& text) {
    if (text.isEmpty()) return;
    const QString old = confirmed_;
    confirmed_ = text;
    hypothesis_ = tail(rnntPartial_, text);
    log(QStringLiteral("confirmed updated: ") + quotedText(old) + QStringLiteral(" → ") + quotedText(confirmed_) +
        QStringLiteral(", hypothesis=") + quotedText(hypothesis_));
}

void DualStreamMerger::reset() {
    confirmed_.clear();
    rnntPartial_.clear();
    hypothesis_.clear();
    log(QStringLiteral("reset"));
}

}  // namespace varnel
