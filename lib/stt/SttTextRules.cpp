/*
 * Stateless string helpers built on Qt regular expressions. Each pattern is a function-local
 * static, compiled on first use and shared by later calls.
 */
#include "stt/SttTextRules.h"

namespace varnel::stt_text {

QString trimRight(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

QStringList words(const QString& text) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"), kUnicode);
    return text.split(spaces, Qt::SkipEmptyParts);
}

QString phraseForm(const QString& text) {
    // Anchored at the end, so inner marks stay: "Ну, да!.. " becomes "ну, да".
    static const QRegularExpression tail(QStringLiteral("[.!?,\\s]+$"), kUnicode);
    QString s = text.toLower();
    s.remove(tail);
    return s;
}

QString wordForm(const QString& word) {
    static const QRegularExpression marks(QStringLiteral("[.,!?]"));
    QString s = word.toLower();
    s.remove(marks);
    return s;
}

QString stripBracketSpans(const QString& text) {
    // The dot does not match a line break, so a span that runs over two lines stays.
    static const QRegularExpression square(QStringLiteral("\\[.*?\\]"));
    static const QRegularExpression stars(QStringLiteral("\\*.*?\\*"));
    static const QRegularExpression round(QStringLiteral("\\(.*?\\)"));
    QString s = text;
    s.remove(square);
    s.remove(stars);
    s.remove(round);
    return s.trimmed();
}

QStringList sentences(const QString& text) {
    // The lookbehind leaves the mark with its sentence: "Да. Нет!" gives "Да." and "Нет!", while
    // "3.14" stays whole.
    static const QRegularExpression split(QStringLiteral("(?<=[.!?])\\s+"), kUnicode);
    QStringList out;
    for (const QString& piece : text.split(split)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) out.append(trimmed);
    }
    return out;
}

QString quoted(const QString& text) { return QStringLiteral("\"") + text + QStringLiteral("\""); }

}  // namespace varnel::stt_text
