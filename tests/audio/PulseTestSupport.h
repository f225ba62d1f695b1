#pragma once

// What the tests that capture from the PulseAudio fixture share
// (tests/fixtures/pulse: scripts/test starts it, or with-pulse.sh): its
// environment, the programs that make and play the sounds, and the Silero
// model the audio worker loads. Failures are reported to GoogleTest.
#include <QString>
#include <QStringList>

namespace varnel::test {

// The variable's value; a test failure naming the fixture when it is unset.
QString requiredEnv(const char* name);

// Runs a program to its end while the main loop keeps running (the audio
// client's messages arrive through it); true on exit status 0, otherwise a
// test failure with its standard error.
bool runTool(const QString& program, const QStringList& args, int timeoutMs = 20000);

// Copies the VAD model (fetched into .deps by scripts/setup) to where the
// audio worker looks for it in the sandbox's data folder; false, with a test
// failure, when it is missing.
bool stageSileroVad();

// Writes the spoken sentence followed by the given seconds of silence as a
// WAV file at path (espeak-ng and sox); false, with a test failure, when a
// program fails.
bool writeSpokenWav(const QString& path, const QString& sentence, double silenceSeconds);

// The fixture's microphone: what paplay plays into this sink the default
// source (its monitor) captures. Empty, with a test failure, when the
// fixture is not running.
QString fixtureMicSink();

}  // namespace varnel::test
