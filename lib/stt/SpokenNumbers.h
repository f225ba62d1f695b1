#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace varnel {

// Words in the form two hearings of the same speech compare in: lower case,
// ё as е, punctuation, quotes, dashes, brackets and apostrophes removed, and
// amounts said either way as the same tokens. Number words become digits
// ("forty two", "forty-two", "сорок два" → "42"), a currency sign becomes
// its unit ("$42.50" → "42 dollars 50 cents", "€3" → "3 euros"), "%" becomes
// "percent", digit groups lose their commas ("42,000" → "42000"), and the
// "and" between a unit and the next number, or inside a number ("one
// hundred and five"), goes. Every other word is one token.
class SpokenNumbers {
public:
    struct Folded {
        QStringList tokens;
        // For each token, the index of the word it comes from (the first
        // word of a number said in several).
        QList<int> words;
        // How many of the words a match of the first n tokens takes: a
        // match that ends inside a word takes that word whole.
        int wordsIn(int n, int wordCount) const;
    };

    static Folded fold(const QStringList& words);
    static QStringList foldText(const QString& text);
    // One word as the comparison sees it, numbers not joined.
    static QString plainToken(const QString& word);
};

}  // namespace varnel
