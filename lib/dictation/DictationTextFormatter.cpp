#include "dictation/DictationTextFormatter.h"

#include <algorithm>

#include <QRegularExpression>
#include <QStringList>

namespace varnel {

namespace {

bool isSentenceEndOrEllipsis(QChar c) {
    const char16_t u = c.unicode();
    return u == u'.' || u == u'!' || u == u'?' || u == u'\u2026';
}

bool isClauseMark(QChar c) {
    const char16_t u = c.unicode();
    return u == u',' || u == u';' || u == u':' || u == u'\u2014' || u == u'-';
}

bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

bool isWhite(QChar c) { return DictationTextFormatter::isWhiteSpace(c.unicode()); }

// Every run of white space becomes one blank; no blank at either end.
QString collapseWhiteSpace(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool pendingBlank = false;
    for (const QChar c : s) {
        if (isWhite(c)) {
            pendingBlank = !out.isEmpty();
            continue;
        }
        if (pendingBlank) out.append(u' ');
        pendingBlank = false;
        out.append(c);
    }
    return out;
}

QString trimmedStart(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && isWhite(s.at(i))) ++i;
    return s.mid(i);
}

QString trimmed(const QString& s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isWhite(s.at(b))) ++b;
    while (e > b && isWhite(s.at(e - 1))) --e;
    return s.mid(b, e - b);
}

// The code point at i and the number of code units it takes (a lone
// surrogate stands for itself).
char32_t codePointAt(const QString& s, qsizetype i, int* units) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *units = 1;
    return c.unicode();
}

char32_t codePointBefore(const QString& s, qsizetype end, int* units) {
    const QChar c = s.at(end - 1);
    if (c.isLowSurrogate() && end >= 2 && s.at(end - 2).isHighSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(s.at(end - 2), c);
    }
    *units = 1;
    return c.unicode();
}

// The word in lower case without the leading and trailing characters that are
// neither letters nor digits (categories L and N).
QString wordCore(const QString& word) {
    const QString lower = word.toLower();
    qsizetype b = 0;
    qsizetype e = lower.size();
    while (b < e) {
        int units = 1;
        if (QChar::isLetterOrNumber(codePointAt(lower, b, &units))) break;
        b += units;
    }
    while (e > b) {
        int units = 1;
        if (QChar::isLetterOrNumber(codePointBefore(lower, e, &units))) break;
        e -= units;
    }
    return lower.mid(b, e - b);
}

// A word said twice stays: "very very good", "I had had enough", "no, no"
// are what people say. Three or more of one word in a row are not (a stutter
// or a decoder's loop, as the recogniser's guard counts them) and remain
// once.
constexpr qsizetype kRepeatedWordRun = 3;

QString dropRepeatedWords(const QString& s) {
    const QStringList words = s.split(u' ');
    // A dictation that is one word said again and again ("five five", "bye
    // bye", "no no no") is what the user said, not a stutter inside a sentence.
    const QString firstCore = wordCore(words.first());
    const bool oneWordRepeated = words.size() > 1 && !firstCore.isEmpty() &&
                                 std::all_of(words.begin(), words.end(),
                                             [&](const QString& w) { return wordCore(w) == firstCore; });
    if (oneWordRepeated) return s;
    QStringList kept;
    kept.reserve(words.size());
    qsizetype i = 0;
    while (i < words.size()) {
        // The run of this word: each next one with the same core, unless the
        // one before it ends a sentence or a clause.
        const QString core = wordCore(words.at(i));
        qsizetype end = i + 1;
        while (!core.isEmpty() && end < words.size() && wordCore(words.at(end)) == core) {
            const QChar before = words.at(end - 1).back();
            if (isSentenceEndOrEllipsis(before) || isClauseMark(before)) break;
            ++end;
        }
        if (end - i >= kRepeatedWordRun) {
            // The run's last word carries the punctuation that ends it.
            QString word = words.at(i);
            const QString& last = words.at(end - 1);
            const QChar lastEnd = last.back();
            if ((isSentenceEndOrEllipsis(lastEnd) || isClauseMark(lastEnd)) && word.back() != lastEnd) word.append(lastEnd);
            kept.append(word);
        } else {
            for (qsizetype k = i; k < end; ++k) kept.append(words.at(k));
        }
        i = end;
    }
    return kept.join(u' ');
}

QString normaliseCommas(const QString& s) {
    // White space before a comma goes.
    QString a;
    a.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        if (!isWhite(s.at(i))) {
            a.append(s.at(i++));
            continue;
        }
        qsizetype j = i;
        while (j < s.size() && isWhite(s.at(j))) ++j;
        if (j >= s.size() || s.at(j) != u',') a.append(QStringView(s).mid(i, j - i));
        i = j;
    }
    // A comma followed by further commas, white space between or not, is one.
    QString b;
    b.reserve(a.size());
    for (qsizetype i = 0; i < a.size();) {
        b.append(a.at(i));
        if (a.at(i) != u',') {
            ++i;
            continue;
        }
        qsizetype next = i + 1;
        for (;;) {
            qsizetype k = next;
            while (k < a.size() && isWhite(a.at(k))) ++k;
            if (k < a.size() && a.at(k) == u',') {
                next = k + 1;
                continue;
            }
            break;
        }
        i = next;
    }
    // A comma glued to what follows gets a blank, unless a digit precedes it.
    QString c;
    c.reserve(b.size() + b.size() / 8);
    for (qsizetype i = 0; i < b.size(); ++i) {
        c.append(b.at(i));
        if (b.at(i) == u',' && i + 1 < b.size() && !isWhite(b.at(i + 1))
            && !(i > 0 && isAsciiDigit(b.at(i - 1))))
            c.append(u' ');
    }
    return collapseWhiteSpace(c);
}

QString closeText(QString s) {
    if (!s.isEmpty() && isSentenceEndOrEllipsis(s.back())) return s;
    if (!s.isEmpty() && isClauseMark(s.back())) {
        s.chop(1);
        while (!s.isEmpty() && isWhite(s.back())) s.chop(1);
    }
    s.append(u'.');
    return s;
}

QString capitaliseSentences(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool capitaliseNext = true;
    for (const QChar c : s) {
        if (capitaliseNext) {
            if (c == u' ') {
                out.append(c);
                continue;
            }
            // A surrogate's category is Cs, never a letter.
            if (c.isLetter())
                out.append(QString(c).toUpper());
            else
                out.append(c);
            capitaliseNext = false;
        } else {
            out.append(c);
        }
        if (isSentenceEndOrEllipsis(c)) capitaliseNext = true;
    }
    return out;
}

}  // namespace

bool DictationTextFormatter::isWhiteSpace(char16_t c) {
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
           || c == 0x3000 || c == 0xFEFF;
}

QString DictationTextFormatter::format(const QString& text) {
    QString s = collapseWhiteSpace(text);
    if (s.isEmpty()) return s;
    s = dropRepeatedWords(s);
    s = normaliseCommas(s);
    s = closeText(std::move(s));
    return capitaliseSentences(s);
}

DictationTextFormatter::MarkerParse DictationTextFormatter::parseSelfCorrectionMarkers(const QString& text) {
    static const QRegularExpression markers(QStringLiteral(R"(\[SELF_CORRECTED\]|\[RESTART_DEDUP\])"));
    static const QRegularExpression blankRuns(QStringLiteral("[ \\t]{2,}"));

    MarkerParse result;
    QString stripped = trimmedStart(text);
    for (;;) {
        const QString* marker = nullptr;
        if (stripped.startsWith(kSelfCorrectedMarker))
            marker = &kSelfCorrectedMarker;
        else if (stripped.startsWith(kRestartDedupMarker))
            marker = &kRestartDedupMarker;
        if (!marker) break;
        stripped = trimmedStart(stripped.mid(marker->size()));
        result.hadSelfCorrection = true;
    }
    QString s = result.hadSelfCorrection ? stripped : text;
    if (!s.contains(kSelfCorrectedMarker) && !s.contains(kRestartDedupMarker)) {
        result.text = std::move(s);
        return result;
    }
    s.remove(markers);
    s.replace(blankRuns, QStringLiteral(" "));
    result.text = trimmed(s);
    return result;
}

}  // namespace varnel
