/*
 * Compiles a detector's pattern after spelling out its shorthand classes, and walks its matches
 * over a text. forEach first makes the text valid UTF-16 and then calls checkedMatch from one
 * offset to the next, while matchAt makes a single attempt and leaves the check of the text to the
 * engine. Both report an engine failure as an exception.
 */
#include "updates/DetectorPattern.h"

#include "core/Errors.h"

namespace varnel {

namespace {
// Holds the members without brackets, so that it fits inside a class as well as in one of its own.
// isSpace lists the same characters, and the two must change together.
const QString kDetectorSpaceClass = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");

// "\s" and "\d" as explicit classes, inside a class and outside one.
QString detectorPatternSpelledOut(const QString& pattern) {
    QString out;
    // Tells whether the scan stands between "[" and "]". Outside, "\d+" becomes "[0-9]+"; inside,
    // "[\d.]" becomes "[0-9.]", since a nested bracket would change the meaning of the class.
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar next = pattern.at(++i);
            if (next == u's') {
                out += inClass ? kDetectorSpaceClass : u'[' + kDetectorSpaceClass + u']';
            } else if (next == u'd') {
                out += inClass ? QStringLiteral("0-9") : QStringLiteral("[0-9]");
            } else {
                // Other escapes are copied as a pair. An escaped bracket therefore never switches
                // inClass, and the second backslash of "\\s" is not taken for the start of "\s".
                out += c;
                out += next;
            }
            continue;
        }
        if (c == u'[' && !inClass) {
            inClass = true;
            out += c;
            // A "]" or "^]" right after the bracket is a member.
            if (i + 1 < pattern.size() && pattern.at(i + 1) == u'^') out += pattern.at(++i);
            if (i + 1 < pattern.size() && pattern.at(i + 1) == u']') out += pattern.at(++i);
            continue;
        }
        if (c == u']' && inClass) inClass = false;
        out += c;
    }
    return out;
}
}  // namespace

DetectorPattern::DetectorPattern(const QString& pattern, bool caseInsensitive)
    : re_(detectorPatternSpelledOut(pattern), caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                               : QRegularExpression::NoPatternOption) {
    if (!re_.isValid()) throw StateError(QStringLiteral("detector pattern: ") + re_.errorString());
    re_.optimize();
}

QRegularExpressionMatch DetectorPattern::matchAt(const QString& text, qsizetype offset) const {
    return checkedMatch(text, offset, false);
}

// Pass checked as true only for text that came through validUtf16, because the engine then skips
// its own test of the subject.
QRegularExpressionMatch DetectorPattern::checkedMatch(const QString& text, qsizetype offset, bool checked) const {
    QRegularExpressionMatch m =
        re_.match(text, offset, QRegularExpression::NormalMatch,
                  checked ? QRegularExpression::DontCheckSubjectStringMatchOption : QRegularExpression::NoMatchOption);
    // Finding nothing still gives a valid result, with hasMatch() false; an invalid one means that
    // the matching itself failed.
    if (!m.isValid()) throw VarnelError(QStringLiteral("the pattern engine gave up on the text (match limit)"));
    return m;
}

QString DetectorPattern::validUtf16(const QString& text) {
    // Stays null until the first lone surrogate turns up, so well-formed text is returned as it
    // came. One code unit replaces one code unit, which keeps the positions equal.
    QString out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        bool lone = false;
        if (c.isHighSurrogate()) {
            lone = i + 1 >= n || !text.at(i + 1).isLowSurrogate();
            if (!lone) {
                ++i;
                continue;
            }
        } else if (c.isLowSurrogate()) {
            lone = true;
        }
        if (lone) {
            if (out.isNull()) out = text;
            out[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return out.isNull() ? text : out;
}

void DetectorPattern::forEach(const QString& text,
                              const std::function<void(const QRegularExpressionMatch&)>& onMatch) const {
    // The subject is checked here once, not by the engine at every match
    // (which would read the whole text each time).
    const QString subject = validUtf16(text);
    qsizetype offset = 0;
    // The end itself is a legal offset, where an empty match can still be found. Matching by
    // offset instead of on a shortened text lets a look-behind see the characters before it.
    while (offset <= subject.size()) {
        const QRegularExpressionMatch m = checkedMatch(subject, offset, true);
        if (!m.hasMatch()) return;
        onMatch(m);
        // After an empty match the walk moves on by one, or it would find the same match forever.
        // In a text of size 3, an empty match at 3 gives offset 4 and ends the loop.
        offset = m.capturedEnd() > m.capturedStart() ? m.capturedEnd() : m.capturedEnd() + 1;
    }
}

bool DetectorPattern::isSpace(char16_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace varnel
