/*
 * Turns a text into input lines for Hunspell's pipe mode and maps the replies back to positions in
 * that text. Construction splits at newlines, then by a byte limit, and stores each piece with its
 * UTF-16 offset. Pieces are written out in stored order and replies are read in the same order, so
 * a running line count ties each reply to its piece.
 */
#include "storage/HunspellPipeText.h"

#include <QRegularExpression>
#include <QStringList>

namespace varnel {

namespace {

// UTF-8 bytes of the code point that starts at i (a lone surrogate is sent
// as U+FFFD, three bytes).
int utf8Bytes(const QString& s, int i, int* units) {
    const char16_t c = s.at(i).unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
        *units = 2;
        return 4;
    }
    *units = 1;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    return 3;
}

// The UTF-16 index of code point number n of the text, or -1 past its end.
int unitIndexOfCodePoint(const QString& s, int n) {
    // Steps over whole code points, since a surrogate pair takes two units: after one leading
    // pair, code point 1 is at index 2.
    int i = 0;
    for (int k = 0; k < n; ++k) {
        if (i >= s.size()) return -1;
        int units = 1;
        utf8Bytes(s, i, &units);
        i += units;
    }
    return i <= s.size() ? i : -1;
}

}  // namespace

HunspellPipeText::HunspellPipeText(const QString& text, int maxLineBytes) {
    int base = 0;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        addLine(base, piece, maxLineBytes);
        // The extra one stands for the newline that split removed: "ab\ncd" gives bases 0 and 3.
        base += static_cast<int>(piece.size()) + 1;
    }
}

void HunspellPipeText::addLine(int base, const QString& piece, int maxLineBytes) {
    int start = 0;
    while (true) {
        int bytes = 1;  // the leading "^"
        int i = start;
        int cut = -1;  // after the last white space seen
        while (i < piece.size()) {
            int units = 1;
            const int b = utf8Bytes(piece, i, &units);
            if (bytes + b > maxLineBytes) break;
            bytes += b;
            if (piece.at(i).isSpace()) cut = i + 1;
            i += units;
        }
        if (i >= piece.size()) {
            lines_.append({base + start, piece.mid(start)});
            return;
        }
        // Cutting after white space keeps words whole; without any, the cut falls at the limit,
        // and at least one unit is taken so that the loop advances. With a limit of 6, "ab cdef"
        // becomes "ab " and "cdef".
        const int end = cut > start ? cut : (i > start ? i : start + 1);
        lines_.append({base + start, piece.mid(start, end - start)});
        start = end;
    }
}

QByteArray HunspellPipeText::input() const {
    QByteArray out;
    for (const Line& line : lines_) {
        // The caret makes Hunspell take the rest as text, even if it begins with a command
        // character.
        out += '^';
        out += line.text.toUtf8();
        out += '\n';
    }
    return out;
}

bool HunspellPipeText::isCompleteOutput(const QByteArray& output) const {
    int closed = 0;
    qsizetype start = 0;
    for (qsizetype end = output.indexOf('\n'); end >= 0; end = output.indexOf('\n', start)) {
        // An empty line ends the replies to one input line.
        if (end == start) ++closed;
        start = end + 1;
    }
    return closed >= lines_.size();
}

QList<SpellError> HunspellPipeText::parse(const QString& output, const QSet<QString>& ignore) const {
    static const QRegularExpression withSuggestions(QStringLiteral("^& (\\S+) \\d+ (\\d+): (.+)$"));
    static const QRegularExpression withoutSuggestions(QStringLiteral("^# (\\S+) (\\d+)$"));
    static const QRegularExpression digitsOnly(QStringLiteral("^\\d+$"));
    QList<SpellError> errors;
    int line = 0;
    for (const QString& out : output.split(QLatin1Char('\n'))) {
        if (out.isEmpty()) {
            // The replies that follow belong to the next piece.
            ++line;
            continue;
        }
        QRegularExpressionMatch m;
        QStringList suggestions;
        if (out.startsWith(QStringLiteral("& "))) {
            m = withSuggestions.match(out);
            if (!m.hasMatch()) continue;
            suggestions = m.captured(3).split(QStringLiteral(", "));
            if (suggestions.size() > kMaxSuggestions) suggestions = suggestions.mid(0, kMaxSuggestions);
        } else if (out.startsWith(QStringLiteral("# "))) {
            m = withoutSuggestions.match(out);
            if (!m.hasMatch()) continue;
        } else {
            continue;  // the banner, "*", "+", "-" and anything else
        }
        if (line >= lines_.size()) continue;
        const QString word = m.captured(1);
        if (ignore.contains(word) || word.size() < 2 || digitsOnly.match(word).hasMatch()) continue;
        bool ok = false;
        const int reported = m.captured(2).toInt(&ok);
        if (!ok || reported < 1) continue;
        const Line& sent = lines_.at(line);
        // Reported positions start at 1: for a piece at base 3 with no surrogate pairs, position 2
        // is index 1, so the error starts at 4 in the whole text.
        const int index = unitIndexOfCodePoint(sent.text, reported - 1);
        if (index < 0) continue;
        errors.append({sent.base + index, static_cast<int>(word.size()), word, suggestions});
    }
    return errors;
}

}  // namespace varnel
