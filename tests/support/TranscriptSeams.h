#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace varnel::test {

// The five consecutive LibriVox clips of pocketsphinx-testdata (16 kHz, about
// 24.7 s in all): their WAV paths and transcriptions, in order. Empty with
// *error when the package is missing or its list is unreadable.
struct LibrivoxClip {
    QString wav;
    QString reference;
};
QList<LibrivoxClip> librivoxClips(QString* error);

// Where a long transcript lost or doubled words at a seam against its
// reference: an inserted word equal to a neighbour ("doubled: w"), a run of
// inserted words that repeats the words said next to it ("doubled: a b c"),
// or two reference words in a row deleted ("lost: a b"). Words are compared lower
// case (ё as е) without punctuation, numerals and number words alike ("$42.50"
// is "42 dollars 50 cents"), in any script.
QStringList transcriptSeamFaults(const QString& reference, const QString& hypothesis);

// The sentences (said one after another) that the transcript does not hold
// in their place: fewer than half of a sentence's words aligned as said, so
// one misheard word does not count. Compared as transcriptSeamFaults does.
QStringList missingSentences(const QStringList& sentences, const QString& hypothesis);

// The sentences whose words are mostly gone: more than half of them deleted,
// not misheard. A seam drops words; the model's mishearing of a voice is
// the word error rate's to judge.
QStringList droppedSentences(const QStringList& sentences, const QString& hypothesis);

}  // namespace varnel::test
