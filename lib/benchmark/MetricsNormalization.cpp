/*
 * Prepares transcripts for comparison and looks up terms in them. Both full normalisations take
 * the same path: fold case and ё, turn number words into digits if asked, then strip punctuation
 * and collapse white space. Folding has to come first because the number tables hold lower-case
 * words. The term lookup stands apart and builds its own pattern from the words of the term.
 */
#include "benchmark/MetricsNormalization.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <utility>

namespace varnel {

namespace {

// White space in these patterns is Unicode white space.
constexpr auto kUnicodeProperties = QRegularExpression::UseUnicodePropertiesOption;

const std::pair<const char*, const char*> kDatePhrases[] = {
    {"две тысячи пятого", "2005"}, {"две тысячи шестого", "2006"}, {"две тысячи пятый", "2005"},
    {"две тысячи шестой", "2006"}, {"двадцать второй", "22"},      {"двадцать втором", "22"},
    {"двадцать второго", "22"},    {"тринадцатого", "13"},         {"тринадцатый", "13"},
    {"тринадцатом", "13"},
};

// The ё spelling can match only when convertNumerals gets text that was not folded first; after
// lowerWithYoAsYe the word arrives with е.
const std::pair<const char*, const char*> kNumberWords[] = {
    {"ноль", "0"},     {"один", "1"},      {"одного", "1"},   {"одном", "1"},    {"два", "2"},
    {"две", "2"},      {"двух", "2"},      {"три", "3"},      {"трех", "3"},     {"трёх", "3"},
    {"четыре", "4"},   {"четырех", "4"},   {"пять", "5"},     {"пяти", "5"},     {"шесть", "6"},
    {"шести", "6"},    {"семь", "7"},      {"семи", "7"},     {"восемь", "8"},   {"восьми", "8"},
    {"девять", "9"},   {"девяти", "9"},    {"десять", "10"},  {"двадцать", "20"}, {"тридцать", "30"},
    {"сорок", "40"},   {"пятьдесят", "50"}, {"сто", "100"},   {"тысяча", "1000"}, {"тысячи", "1000"},
};

struct NumberWordPattern {
    QRegularExpression pattern;
    QString digits;
};

const QList<NumberWordPattern>& numberWordPatterns() {
    static const QList<NumberWordPattern> patterns = [] {
        QList<NumberWordPattern> list;
        for (const auto& [word, digits] : kNumberWords) {
            // The lookarounds test for white space or a text end without consuming it, so in "два
            // два" both words can use the one blank between them and the result is "2 2".
            list.append({QRegularExpression(QStringLiteral("(?<=\\s|^)") +
                                                QRegularExpression::escape(QString::fromUtf8(word)) +
                                                QStringLiteral("(?=\\s|$)"),
                                            kUnicodeProperties),
                         QString::fromUtf8(digits)});
        }
        return list;
    }();
    return patterns;
}

QString stripAndCollapse(QString s) {
    static const QRegularExpression other(QStringLiteral("[^\\p{L}\\p{N}\\s\\-']"), kUnicodeProperties);
    static const QRegularExpression spaces(QStringLiteral("\\s+"), kUnicodeProperties);
    // Removed characters leave nothing in their place, so "3.5" becomes "35". A dash such as "—"
    // between two blanks leaves both blanks, which is why the collapse comes after.
    s.remove(other);
    s.replace(spaces, QStringLiteral(" "));
    return s.trimmed();
}

}  // namespace

QString lowerWithYoAsYe(const QString& text) {
    // Lowering first turns Ё into ё, so one replacement covers both cases.
    QString s = text.toLower();
    s.replace(QChar(0x0451), QChar(0x0435));  // ё → е
    return s;
}

QString convertNumerals(const QString& text) {
    QString s = text;
    // Phrases go before single words: otherwise "две тысячи пятого" would become "2 1000 пятого"
    // instead of "2005".
    for (const auto& [phrase, digits] : kDatePhrases) {
        s.replace(QString::fromUtf8(phrase), QString::fromUtf8(digits));
    }
    for (const auto& p : numberWordPatterns()) s.replace(p.pattern, p.digits);
    return s;
}

QString normalizeForMetrics(const QString& text) {
    return stripAndCollapse(convertNumerals(lowerWithYoAsYe(text)));
}

QString normalizeForProbe(const QString& text) {
    return stripAndCollapse(lowerWithYoAsYe(text));
}

bool containsTerm(const QString& text, const QString& term) {
    if (text.isEmpty() || term.isEmpty()) return false;
    static const QRegularExpression spaces(QStringLiteral("\\s+"), kUnicodeProperties);
    const QStringList pieces = term.split(spaces, Qt::SkipEmptyParts);
    // A term of white space alone has no words, and its pattern would be just the two guards,
    // which can match without any term.
    if (pieces.isEmpty()) return false;
    QStringList escaped;
    for (const QString& piece : pieces) escaped.append(QRegularExpression::escape(piece));
    static const QString guard = QStringLiteral("[а-яёА-ЯЁa-zA-Z0-9\\-]");
    // The hyphen belongs to the guard, so "wi" is not found in "wi-fi".
    const QRegularExpression pattern(QStringLiteral("(?<!") + guard + QStringLiteral(")") +
                                         escaped.join(QStringLiteral("\\s+")) + QStringLiteral("(?!") +
                                         guard + QStringLiteral(")"),
                                     kUnicodeProperties | QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

}  // namespace varnel
