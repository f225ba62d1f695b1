#pragma once

#include <QString>
#include <QStringList>

namespace varnel::test {

// Twelve everyday dictations (a short word first, pauses at commas, a
// repeated word, names and days): in English those of the parity check
// (tests/e2e/wer_sentences.txt), in Russian ("ru") the same kind, which
// RHVoice says intelligibly.
QStringList dictationSentences(const QString& language);

}  // namespace varnel::test
