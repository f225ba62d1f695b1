/*
 * Rewrites words into tokens in which spoken and written numbers, amounts and percentages share
 * one form: "twenty-five dollars" and "$25" both give 25 and dollars. piecesOf splits each word
 * into number words, digits or other tokens. fold runs over the pieces, gathers number words into
 * one number for as long as continues allows it, and notes for each token the word it began in.
 * Folded::wordsIn uses those notes to turn a count of tokens back into a count of words.
 */
#include "stt/SpokenNumbers.h"

#include <QHash>
#include <QRegularExpression>
#include <optional>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// How a number word joins the ones before it.
enum class NumberKind { unit, teen, tens, hundreds, hundred, thousand, million };

// value is added to the number, except for hundred, thousand and million, where it is the factor
// for what was said before; kind decides which.
struct NumberWord {
    qint64 value;
    NumberKind kind;
};

// Keys are in lower case and spelled with е for ё, as piecesOf and plainToken leave their tokens;
// a key with ё would never be found.
const QHash<QString, NumberWord>& numberWords() {
    static const QHash<QString, NumberWord> table = [] {
        QHash<QString, NumberWord> t;
        auto add = [&t](std::initializer_list<const char*> names, qint64 value, NumberKind kind) {
            for (const char* n : names) t.insert(QString::fromUtf8(n), {value, kind});
        };
        const char* const enUnits[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
        for (int i = 0; i < 10; ++i) add({enUnits[i]}, i, NumberKind::unit);
        const char* const enTeens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                       "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
        for (int i = 0; i < 10; ++i) add({enTeens[i]}, 10 + i, NumberKind::teen);
        const char* const enTens[] = {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
        for (int i = 0; i < 8; ++i) add({enTens[i]}, 20 + 10 * i, NumberKind::tens);
        add({"hundred"}, 100, NumberKind::hundred);
        add({"thousand"}, 1000, NumberKind::thousand);
        add({"million"}, 1000000, NumberKind::million);
        add({"ноль", "нуль"}, 0, NumberKind::unit);
        add({"один", "одна", "одно", "одного", "одной", "одном"}, 1, NumberKind::unit);
        add({"два", "две", "двух"}, 2, NumberKind::unit);
        add({"три", "трех"}, 3, NumberKind::unit);
        add({"четыре", "четырех"}, 4, NumberKind::unit);
        add({"пять", "пяти"}, 5, NumberKind::unit);
        add({"шесть", "шести"}, 6, NumberKind::unit);
        add({"семь", "семи"}, 7, NumberKind::unit);
        add({"восемь", "восьми"}, 8, NumberKind::unit);
        add({"девять", "девяти"}, 9, NumberKind::unit);
        const char* const ruTeens[] = {"десять",       "одиннадцать",  "двенадцать",  "тринадцать",
                                       "четырнадцать", "пятнадцать",   "шестнадцать", "семнадцать",
                                       "восемнадцать", "девятнадцать"};
        for (int i = 0; i < 10; ++i) add({ruTeens[i]}, 10 + i, NumberKind::teen);
        const char* const ruTens[] = {"двадцать",  "тридцать",   "сорок",      "пятьдесят",
                                      "шестьдесят", "семьдесят", "восемьдесят", "девяносто"};
        for (int i = 0; i < 8; ++i) add({ruTens[i]}, 20 + 10 * i, NumberKind::tens);
        // These carry their full value and are added to the group, unlike the English hundred,
        // which multiplies it.
        const char* const ruHundreds[] = {"сто",     "двести",   "триста",    "четыреста", "пятьсот",
                                          "шестьсот", "семьсот", "восемьсот", "девятьсот"};
        for (int i = 0; i < 9; ++i) add({ruHundreds[i]}, 100 * (i + 1), NumberKind::hundreds);
        add({"тысяча", "тысячи", "тысяч"}, 1000, NumberKind::thousand);
        add({"миллион", "миллиона", "миллионов"}, 1000000, NumberKind::million);
        return t;
    }();
    return table;
}

// The unit words said either way, in one spelling.
const QHash<QString, QString>& unitWords() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        auto add = [&t](std::initializer_list<const char*> names, const char* to) {
            for (const char* n : names) t.insert(QString::fromUtf8(n), QString::fromUtf8(to));
        };
        add({"dollar", "dollars"}, "dollars");
        add({"cent", "cents"}, "cents");
        add({"euro", "euros"}, "euros");
        add({"pound", "pounds"}, "pounds");
        add({"penny", "pence"}, "pence");
        add({"percent", "процент", "процента", "процентов"}, "percent");
        add({"рубль", "рубля", "рублей"}, "рублей");
        add({"копейка", "копейки", "копеек"}, "копеек");
        return t;
    }();
    return table;
}

// The main units, after which fold drops an "and" that leads to the smaller part, as in "five
// dollars and twenty cents".
bool isAmountUnit(const QString& token) {
    return token == u"dollars"_s || token == u"euros"_s || token == u"pounds"_s || token == u"рублей"_s;
}

// One piece of a word: a number word, digits, or any other token.
struct Piece {
    QString token;
    // Index of the source word; the pieces of one word share it.
    int word;
    std::optional<NumberWord> number;
    // Digits go to the output as they are and end a number spoken before them.
    bool digits = false;
};

// The last character stays, so 05 becomes 5 and 00 becomes 0; the test for an empty fraction in
// piecesOf relies on that 0.
QString withoutLeadingZero(const QString& digits) {
    QString out = digits;
    while (out.size() > 1 && out.startsWith(u'0')) out.remove(0, 1);
    return out;
}

// Appends the pieces of one word, trying written forms before spoken ones. The order matters:
// 1,234 fits both grouped and decimal, and is taken as the whole number 1234 because grouped is
// tried first.
void piecesOf(const QString& word, int index, QList<Piece>* out) {
    static const QString edges = u".,!?;:\"\u2013\u2014\u2026()\u00ab\u00bb[]'"_s;
    // Only the ends are trimmed, since the patterns below need the inner points, commas and
    // hyphens. Currency signs and % are not among the edges for the same reason.
    QString core = word.toLower().replace(u'ё', u'е');
    while (!core.isEmpty() && edges.contains(core.front())) core.remove(0, 1);
    while (!core.isEmpty() && edges.contains(core.back())) core.chop(1);
    static const QRegularExpression amount(u"^([$€£₽])(\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.(\\d{1,2}))?$"_s);
    // With the sign at the end a comma may also start the fraction: 12,50€ gives 12 and 50. Groups
    // of three digits are tried first, so 1,234₽ stays 1234.
    static const QRegularExpression amountAfter(u"^(\\d{1,3}(?:,\\d{3})+|\\d+)(?:[.,](\\d{1,2}))?([$€£₽])$"_s);
    static const QRegularExpression percent(u"^(\\d+(?:[.,]\\d+)?)%$"_s);
    static const QRegularExpression grouped(u"^\\d{1,3}(?:,\\d{3})+$"_s);
    static const QRegularExpression decimal(u"^\\d+[.,]\\d+$"_s);
    static const QRegularExpression plain(u"^\\d+$"_s);
    // Drops grouping commas. Percentages and decimals do not go through here, because their comma
    // is a decimal mark and becomes a point.
    auto digitsPiece = [&](QString d) { out->append(Piece{d.remove(u','), index, std::nullopt, true}); };
    auto amountPieces = [&](const QString& whole, const QString& fraction, QChar sign) {
        static const QHash<QChar, std::pair<QString, QString>> units{{u'$', {u"dollars"_s, u"cents"_s}},
                                                                    {u'€', {u"euros"_s, u"cents"_s}},
                                                                    {u'£', {u"pounds"_s, u"pence"_s}},
                                                                    {u'₽', {u"рублей"_s, u"копеек"_s}}};
        const auto& [unit, part] = units.value(sign);
        digitsPiece(whole);
        out->append(Piece{unit, index, std::nullopt, false});
        // A fraction of zeros adds nothing, so $5.00 gives the same tokens as $5.
        if (!fraction.isEmpty() && withoutLeadingZero(fraction) != u"0"_s) {
            // A single digit stands for tenths: $5.5 gives 50 cents, while $5.05 gives 5 cents.
            digitsPiece(withoutLeadingZero(fraction.size() == 1 ? fraction + u'0' : fraction));
            out->append(Piece{part, index, std::nullopt, false});
        }
    };
    if (const auto m = amount.match(core); m.hasMatch()) {
        amountPieces(m.captured(2), m.captured(3), m.captured(1).front());
        return;
    }
    if (const auto m = amountAfter.match(core); m.hasMatch()) {
        amountPieces(m.captured(1), m.captured(2), m.captured(3).front());
        return;
    }
    if (const auto m = percent.match(core); m.hasMatch()) {
        out->append(Piece{m.captured(1).replace(u',', u'.'), index, std::nullopt, true});
        out->append(Piece{u"percent"_s, index, std::nullopt, false});
        return;
    }
    if (grouped.match(core).hasMatch() || plain.match(core).hasMatch()) {
        digitsPiece(core);
        return;
    }
    if (decimal.match(core).hasMatch()) {
        out->append(Piece{core.replace(u',', u'.'), index, std::nullopt, true});
        return;
    }
    if (core.contains(u'-')) {
        const QStringList parts = core.split(u'-', Qt::SkipEmptyParts);
        bool allNumbers = !parts.isEmpty();
        // Splits only when every part is a number word: twenty-five gives two pieces, while
        // well-known goes on to plainToken and comes out as wellknown.
        for (const QString& p : parts) allNumbers = allNumbers && numberWords().contains(p);
        if (allNumbers) {
            for (const QString& p : parts) out->append(Piece{p, index, numberWords().value(p), false});
            return;
        }
    }
    const QString token = SpokenNumbers::plainToken(word);
    if (const auto n = numberWords().constFind(token); n != numberWords().cend()) {
        out->append(Piece{token, index, *n, false});
        return;
    }
    out->append(Piece{unitWords().value(token, token), index, std::nullopt, false});
}

// Whether a number word of kind may follow the last one of the number so far.
bool continues(std::optional<NumberKind> last, NumberKind next, qint64 group) {
    // No number is pending, so any number word may start one.
    if (!last) return true;
    switch (next) {
        case NumberKind::unit:
            // Five may join twenty to make 25, but "one two" stays 1 and 2.
            return *last == NumberKind::tens || *last == NumberKind::hundred || *last == NumberKind::hundreds ||
                   *last == NumberKind::thousand || *last == NumberKind::million;
        case NumberKind::teen:
        case NumberKind::tens:
            // Tens cannot follow a teen, so "nineteen eighty four" gives 19 and 84.
            return *last == NumberKind::hundred || *last == NumberKind::hundreds || *last == NumberKind::thousand ||
                   *last == NumberKind::million;
        case NumberKind::hundreds: return *last == NumberKind::thousand || *last == NumberKind::million;
        // Multiplies what the group holds: "nineteen hundred" is 1900 and "twenty five hundred" is
        // 2500. A group of 100 or more cannot be multiplied again.
        case NumberKind::hundred: return (*last == NumberKind::unit || *last == NumberKind::teen) && group < 100;
        case NumberKind::thousand: return *last != NumberKind::thousand && *last != NumberKind::million;
        case NumberKind::million: return *last != NumberKind::million;
    }
    return false;
}

}  // namespace

// Drops the listed characters everywhere in the word, not just at its ends, so "don't" becomes
// dont. A word made up of them alone gives an empty string.
QString SpokenNumbers::plainToken(const QString& word) {
    static const QString dropped = u".,!?;:\"-\u2013\u2014\u2026()\u00ab\u00bb[]'"_s;
    QString out;
    out.reserve(word.size());
    for (QChar c : word.toLower()) {
        if (dropped.contains(c)) continue;
        out += c == u'ё' ? u'е' : c;
    }
    return out;
}

int SpokenNumbers::Folded::wordsIn(int n, int wordCount) const {
    if (n <= 0) return 0;
    if (n >= tokens.size()) return wordCount;
    // When the cut falls inside a word that gave several tokens, that word counts whole: one token
    // of "$25" is already 1 word. Otherwise all words before the next token's word count, which
    // takes in the later words of a number and a dropped "and": in "twenty five dollars" one token
    // covers 2 words.
    return words[n] == words[n - 1] ? words[n] + 1 : words[n];
}

SpokenNumbers::Folded SpokenNumbers::fold(const QStringList& words) {
    QList<Piece> pieces;
    for (int i = 0; i < words.size(); ++i) piecesOf(words[i], i, &pieces);
    Folded f;
    // total holds the finished thousands and millions, group the part still growing: "two thousand
    // three hundred five" ends with total 2000 and group 305, written as 2305.
    qint64 total = 0;
    qint64 group = 0;
    std::optional<NumberKind> last;
    int numberWord = -1;
    auto flush = [&] {
        // last, not the value, tells whether a number is pending, so a spoken zero is still
        // written as 0.
        if (!last) return;
        f.tokens << QString::number(total + group);
        f.words << numberWord;
        total = group = 0;
        last.reset();
    };
    for (int i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const bool numberNext = i + 1 < pieces.size() && (pieces[i + 1].number || pieces[i + 1].digits);
        // An "and" is dropped inside a number, so "one hundred and five" is 105, and between an
        // amount and its smaller part, so "five dollars and twenty cents" matches "$5.20". In "two
        // and three" it stays and separates the numbers. Skipping it leaves last as it was, which
        // lets the number go on.
        if (p.token == u"and"_s && numberNext &&
            ((last && (*last == NumberKind::hundred || *last == NumberKind::thousand ||
                       *last == NumberKind::million)) ||
             (!last && !f.tokens.isEmpty() && isAmountUnit(f.tokens.last())))) {
            continue;
        }
        if (!p.number) {
            flush();
            f.tokens << p.token;
            f.words << p.word;
            continue;
        }
        const NumberWord n = *p.number;
        // Has to come before the next line: flush clears last, and a cleared last is what makes
        // this word the start of a new number.
        if (!continues(last, n.kind, group)) flush();
        if (!last) numberWord = p.word;
        switch (n.kind) {
            // With nothing before it the factor counts once, so a bare "hundred" is 100 and a bare
            // "тысяча" is 1000.
            case NumberKind::hundred: group = std::max<qint64>(group, 1) * 100; break;
            case NumberKind::thousand:
            case NumberKind::million:
                total += std::max<qint64>(group, 1) * n.value;
                group = 0;
                break;
            default: group += n.value; break;
        }
        last = n.kind;
    }
    // A number at the end of the input has no later piece to end it.
    flush();
    return f;
}

// Splits at runs of whitespace and returns the tokens without their word positions; fold gives
// both.
QStringList SpokenNumbers::foldText(const QString& text) {
    static const QRegularExpression space(u"\\s+"_s);
    return fold(text.split(space, Qt::SkipEmptyParts)).tokens;
}

}  // namespace varnel
