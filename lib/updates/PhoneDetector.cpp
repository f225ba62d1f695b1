/*
 * Finds phone numbers by matching a set of written shapes and then filtering the hits. detect()
 * takes the captured span, looks at the text around it to drop pieces of longer tokens, and has
 * shapeValid() judge the span alone. What survives is reduced to its digits, with a leading "+"
 * kept. The context checks need the full text, which is why they are not part of shapeValid().
 */
#include "updates/PhoneDetector.h"

namespace varnel {

namespace {
// The lead-in accepts "(" so that a number in parentheses is found.
const QString kPhonePattern = QStringLiteral(
    R"((?:^|[^0-9A-Za-z_+)-]|(?=\+))(\+\d{1,3} ?\(\d{2,5}\) ?\d{3}(?:-\d{2}-\d{2}|-\d{4})|\+\d{1,3} \d{3} \d{3}-\d{2}-\d{2}|\+\d{1,3}(?: \d{2,6}){2,4}|\+\d{7,15}|\d ?\(\d{2,5}\) ?\d{3}-\d{2}-\d{2}|\d ?\(\d{2,5}\) ?\d{3}[- ]\d{4}|\(\d{2,5}\) ?\d{3}-\d{4}|\d{3}-\d{3}-\d{4}|\d{3} \d{3} \d{4}))");

bool isPhoneWordLike(char16_t c) {
    return DetectorPattern::isAsciiLetter(c) || DetectorPattern::isDigit(c) || c == u'(' || c == u')' ||
           c == u'+' || c == u'-' || c == u'.' || c == u'_';
}

bool isPhoneEdge(QChar c) { return DetectorPattern::isDigit(c.unicode()) || c == u'+' || c == u'('; }

// At least the given number of groups: the first of 1 to 4 digits, the
// others of 2 to 4.
bool phoneGroupsValid(const QString& span, QChar separator, int atLeast) {
    // Empty parts are skipped, so repeated separators do not count as groups here; shapeValid()
    // refuses them separately.
    const QStringList groups = span.split(separator, Qt::SkipEmptyParts);
    if (groups.size() < atLeast) return false;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QString& g = groups.at(i);
        if (g.size() < (i == 0 ? 1 : 2) || g.size() > 4) return false;
        for (QChar c : g) {
            if (!DetectorPattern::isDigit(c.unicode())) return false;
        }
    }
    return true;
}

// The text before the span ends in a loose "+", blanks, digits and blanks.
bool phoneAfterLoosePlus(const QString& text, qsizetype at) {
    // Walks backwards from the span. Each skip must consume at least one character, so blanks are
    // required on both sides of the digits: before "916-123-4567", the text "+ 7 " matches and "+7
    // " does not.
    qsizetype i = at;
    const auto skip = [&](auto&& pred) {
        const qsizetype from = i;
        while (i > 0 && pred(text.at(i - 1).unicode())) --i;
        return i < from;
    };
    return skip(DetectorPattern::isSpace) && skip(DetectorPattern::isDigit) && skip(DetectorPattern::isSpace) &&
           i > 0 && text.at(i - 1) == u'+';
}
}  // namespace

PhoneDetector::PhoneDetector() : pattern_(kPhonePattern) {}

bool PhoneDetector::shapeValid(const QString& span) {
    QString digits;
    for (qsizetype i = 0; i < span.size(); ++i) {
        const QChar c = span.at(i);
        if (DetectorPattern::isDigit(c.unicode())) {
            digits += c;
        } else if (c == u'+') {
            if (i != 0) return false;
        } else if (c != u' ' && c != u'(' && c != u')' && c != u'-') {
            return false;
        }
    }
    const bool plus = span.contains(u'+');
    const bool open = span.contains(u'(');
    const bool close = span.contains(u')');
    const bool hyphen = span.contains(u'-');
    const bool blank = span.contains(u' ');
    // A number with no sign, parenthesis or hyphen needs at least three blank-separated groups:
    // "555 123 4567" passes, while the plain run "5551234567" does not.
    if (!plus && !open && !close && !hyphen && !(blank && phoneGroupsValid(span, u' ', 3))) return false;
    if (open || close) {
        // Exactly one pair is allowed, in the right order, with 2 to 5 digits and nothing else
        // inside. A lone parenthesis fails the count.
        const qsizetype o = span.indexOf(u'(');
        const qsizetype c = span.indexOf(u')');
        if (span.count(u'(') != 1 || span.count(u')') != 1 || c < o) return false;
        const qsizetype inside = c - o - 1;
        if (inside < 2 || inside > 5) return false;
        for (qsizetype i = o + 1; i < c; ++i) {
            if (!DetectorPattern::isDigit(span.at(i).unicode())) return false;
        }
    }
    // Two separators in a row are refused, so each blank or hyphen stands singly between other
    // characters.
    for (const char16_t* bad : {u"--", u"  ", u"- ", u" -"}) {
        if (span.contains(QStringView(bad))) return false;
    }
    // When hyphens are the only punctuation, the group sizes must fit as well: "555-123-4567"
    // passes, "12345-678" fails on its first group of five.
    if (hyphen && !plus && !open && !close && !blank && !phoneGroupsValid(span, u'-', 2)) return false;
    if (digits.size() < 7 || digits.size() > 15) return false;
    // A punctuated "+1" number needs 11 digits, or exactly 7: "+1 555 123 4567" passes and "+1 555
    // 123 456", with 10, does not. An unbroken "+1..." run is exempt and has only the general
    // limit of 7 to 15.
    if (span.startsWith(u'+') && (blank || open || close || hyphen) && digits.size() != 7 &&
        digits.startsWith(u'1') && digits.size() != 11) {
        return false;
    }
    return true;
}

QList<DataDetectorMatch> PhoneDetector::detect(const QString& text) const {
    QList<DataDetectorMatch> found;
    pattern_.forEach(text, [&](const QRegularExpressionMatch& m) {
        const QString group = text.mid(m.capturedStart(1), m.capturedLength(1));
        if (group.isEmpty()) return;
        qsizetype from = 0;
        qsizetype to = group.size();
        while (from < to && !isPhoneEdge(group.at(from))) ++from;
        while (to > from && !isPhoneEdge(group.at(to - 1))) --to;
        if (from >= to) return;
        const qsizetype start = m.capturedStart(1) + from;
        const qsizetype end = m.capturedStart(1) + to;
        const QString span = text.mid(start, end - start);
        // Refuses the tail of a number whose "+" and country digits were written apart, since the
        // span alone would lose them.
        if (phoneAfterLoosePlus(text, start)) return;
        // Zero stands for the edge of the text, and the tests below treat it as no neighbour.
        const char16_t before = start > 0 ? text.at(start - 1).unicode() : 0;
        const char16_t after = end < text.size() ? text.at(end).unicode() : 0;
        // Parentheses count as word characters, so a number wholly enclosed, as in
        // "(555-123-4567)", needs this exception to be found.
        const bool enclosed = before == u'(' && after == u')';
        // A span with its own "+" has a clear beginning and may follow a letter or "(" directly,
        // as in "tel+15551234567".
        if (before && isPhoneWordLike(before) && !enclosed &&
            !(span.startsWith(u'+') && (DetectorPattern::isAsciiLetter(before) || before == u'('))) {
            return;
        }
        if (after && isPhoneWordLike(after) && !enclosed) return;
        if (!shapeValid(span)) return;
        QString normalized = span.startsWith(u'+') ? QStringLiteral("+") : QString();
        // "+1 (555) 123-4567" becomes "+15551234567".
        for (QChar c : span) {
            if (DetectorPattern::isDigit(c.unicode())) normalized += c;
        }
        found.append({DataDetectorType::phoneNumber(), start, end, span, normalized, normalized});
    });
    return found;
}

}  // namespace varnel
