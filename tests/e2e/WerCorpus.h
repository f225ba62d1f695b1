#pragma once

#include <QList>
#include <optional>
#include <QString>
#include <QStringList>

namespace varnel::e2e {

// One utterance of the word-error-rate parity check: the WAV that is both
// played into the fixture's microphone and decoded directly (16 kHz mono
// 16-bit, so both roads start from the same samples), and what was said.
struct WerUtterance {
    QString name;       // "en-us-175/3", "cards/004", "librivox/0880"
    QString reference;  // the words spoken
    QString wav;
    bool recording = false;  // a human recording (else espeak-ng)
};

// The utterances of the parity check, rendered or converted into `dir`:
// every dictation sentence of wer_sentences.txt in three espeak-ng voices
// at three speeds, and every recording with a transcription in Debian's
// pocketsphinx-testdata (the cards and librivox sets). `only` keeps the
// utterances whose names it lists (empty: all of them). Empty with *error
// when a tool fails or the test data is not installed (scripts/setup).
QList<WerUtterance> werCorpus(const QString& dir, const QStringList& only, QString* error);

class E2eSession;

// One push-to-talk dictation of the WAV through the running program into
// the fixture's target window, as a user would: the target focused, the key
// pressed, the pill up, the WAV played, the key released 300 ms after its
// end. The text the dictation added to the target ("" when the program
// pasted nothing), or none with *error when a step failed.
std::optional<QString> dictateThroughProgram(E2eSession& session, const QString& wav, QString* error);

// The words of a text as the parity check compares them: lower case, no
// punctuation, numbers up to 99 (and "9:30") spelled out, so "5 5" and
// "five five" are the same words.
QString werWords(const QString& text);

// Word errors against a reference, pooled over many utterances.
struct WerTally {
    int edits = 0;
    int words = 0;
    void add(const QString& reference, const QString& hypothesis);
    // Percent, one utterance or the pool.
    double percent() const { return words > 0 ? 100.0 * edits / words : 0.0; }
    static double percentOf(const QString& reference, const QString& hypothesis);
};

}  // namespace varnel::e2e
