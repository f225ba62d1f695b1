#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace varnel {

// One word the spell check flagged: where it stands in the checked text
// (UTF-16 index and length, counted over the whole text including line
// breaks), the word as hunspell gave it and its suggestions in hunspell's
// order (at most seven).
struct SpellError {
    int offset = 0;
    int length = 0;
    QString word;
    QStringList suggestions;

    // SpellError("word" @3, suggestions: [a, b])
    QString toString() const;
    bool operator==(const SpellError&) const = default;
};

}  // namespace varnel

Q_DECLARE_METATYPE(varnel::SpellError)
