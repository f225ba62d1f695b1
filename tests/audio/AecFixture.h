#pragma once

// The two-channel echo fixtures of make_aec_fixture.py (espeak-ng speech,
// made at test time into the build tree, once per version of the script)
// and the measures the echo tests take on them. Failures are reported to
// GoogleTest.
#include <QList>
#include <QString>

namespace varnel::test {

struct AecFixture {
    QList<float> interleaved;  // microphone left, system audio right
    QList<float> local;        // the local talker alone
    QString nearWavPath;       // the microphone channel alone, for playing
    QString localWavPath;      // the local talker alone, for playing
    QString farWavPath;        // the system channel alone, for playing
};

// "aec_d40_g50", "aec_d120_g30" or "aec_d100_g50"; empty on failure.
AecFixture loadAecFixture(const QString& name);

// Mono or interleaved float32 samples of an IEEE-float WAV file (empty,
// with a test failure, when it cannot be read).
QList<float> readFloatWav(const QString& path, int* channels = nullptr);

// Sum of squares over [fromSeconds, toSeconds) at 16 kHz.
double energyOver(const QList<float>& samples, double fromSeconds, double toSeconds);
// 10·log10(a / b).
double decibels(double a, double b);

}  // namespace varnel::test
