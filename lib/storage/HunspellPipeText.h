#pragma once

#include "storage/SpellError.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace varnel {

// A text as hunspell's pipe mode is given it, and the reading of its
// answer. Every line goes out as "^" + line, so a line that begins with one
// of hunspell's command characters is still checked as text. hunspell reads
// a line in buffers of a few kilobytes and answers each buffer as a line of
// its own, splitting a word at the seam; so a longer line is sent in pieces
// cut after white space, each piece remembering where it starts in the text.
class HunspellPipeText {
public:
    // At most this many UTF-8 bytes per line sent (hunspell's buffer is
    // larger; the rest is room).
    static constexpr int kMaxLineBytes = 4000;
    static constexpr int kMaxSuggestions = 7;

    explicit HunspellPipeText(const QString& text, int maxLineBytes = kMaxLineBytes);

    // What hunspell reads: "^" + line + "\n" for every line, in UTF-8.
    QByteArray input() const;
    // Whether hunspell's output so far holds the answer to every line (an
    // empty line closes each).
    bool isCompleteOutput(const QByteArray& output) const;
    int lineCount() const { return static_cast<int>(lines_.size()); }

    // The flagged words of hunspell's output, in its order: "&" and "#"
    // lines, each empty line closing one input line. hunspell counts a word's
    // offset in code points of the line as sent ("^" at 0); the result is a
    // UTF-16 index into the whole text. Lines of another form are skipped;
    // one-letter words, numbers and words in the ignore set are not
    // reported.
    QList<SpellError> parse(const QString& output, const QSet<QString>& ignore) const;

private:
    struct Line {
        int base;
        QString text;
    };
    void addLine(int base, const QString& piece, int maxLineBytes);

    QList<Line> lines_;
};

}  // namespace varnel
