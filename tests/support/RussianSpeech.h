#pragma once

#include <QString>

namespace varnel::test {

// Russian speech that the recognisers understand, from RHVoice (scripts/setup
// installs it): text said by one of its LGPL voices ("aleksandr", "irina",
// "anna", "elena"), written to wav as 16 kHz mono 16-bit, peak at -3 dB, with
// padBefore and padAfter seconds of silence around it. The same text gives
// the same bytes on every run. False with *error when the voice is not
// installed (RHVoice would quietly use another one) or a tool fails.
bool renderRussianSpeech(const QString& text, const QString& voice, const QString& wav, double padBefore,
                         double padAfter, QString* error);

}  // namespace varnel::test
