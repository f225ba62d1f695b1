// The sound cues played for real through Qt and libcanberra on the
// PulseAudio fixture, heard with parec on its output's monitor.
#include "CueListening.h"
#include "support/TestSupport.h"

#include "audio/SoundService.h"
#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace varnel;
using namespace varnel::test;
using std::chrono::milliseconds;

namespace {

// Runs the main loop until the listener has heard something and then
// `quietMs` of silence after it; false after timeoutMs.
bool waitUntilHeardAndQuiet(const OutputListener& ear, int quietMs = 400, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
        const QList<qint16> s = ear.heard();
        const qsizetype n = OutputListener::kRate / 100;
        qsizetype lastLoud = -1;
        for (qsizetype from = 0; from + n <= s.size(); from += n) {
            if (rmsOf(s.mid(from, n)) > 0.02) lastLoud = from + n;
        }
        if (lastLoud >= 0 && s.size() - lastLoud >= qsizetype(quietMs) * OutputListener::kRate / 1000) return true;
    }
    return false;
}

// A 48 kHz mono tone of the given length at -6 dBFS.
QByteArray toneWav(double seconds, int hz) {
    const int n = int(seconds * 48000);
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + 2 * n);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(48000) << quint32(96000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(2 * n);
    for (int i = 0; i < n; ++i) out << qint16(std::lround(16384 * std::sin(2 * M_PI * hz * i / 48000.0)));
    return wav;
}

TEST(SoundPlaybackTest, ACueIsHeardWholeAtItsVolume) {
    struct Case {
        RecordingCueEvent event;
        QString asset;
        QString tones;
    };
    for (const Case& c : {Case{RecordingCueEvent::start, "sounds/sfx-with-fx.wav", "660 990"},
                          Case{RecordingCueEvent::stop, "sounds/rec-sfx.wav", "990 660"}}) {
        SCOPED_TRACE(c.asset.toStdString());
        SoundService sounds;
        OutputListener ear;
        ASSERT_TRUE(ear.start());
        sounds.playRecordingCue(c.event);
        ASSERT_TRUE(waitUntilHeardAndQuiet(ear)) << "nothing was heard";
        const QList<qint16> heard = ear.stop();
        const QList<qint16> asset = wavSamples(AppPaths::assetBaseDir() + c.asset);
        ASSERT_FALSE(asset.isEmpty());
        const double level = std::sqrt(energyOf(heard) / energyOf(asset));
        std::cout << "[sound] " << c.asset.toStdString() << " heard at " << level << " of its level" << std::endl;
        EXPECT_NEAR(level, SoundService::kVolume, 0.1 * SoundService::kVolume);
        EXPECT_EQ(toneSequence(heardTones(heard, {440, 660, 990})), c.tones);
        EXPECT_NEAR(loudSpan(heard), 0.22, 0.05);
    }
}

// At the press the main loop is busy showing the pill: the cue must not
// depend on it to be fed, or it stutters and its maximum cuts its end.
TEST(SoundPlaybackTest, ACueIsHeardWholeWhileTheMainLoopIsBusy) {
    SoundService sounds;
    OutputListener ear;
    ASSERT_TRUE(ear.start());
    sounds.playRecordingCue(RecordingCueEvent::start);
    QThread::msleep(350);  // no events handled for longer than the cue lasts
    ASSERT_TRUE(waitUntilHeardAndQuiet(ear)) << "nothing was heard";
    const QList<qint16> heard = ear.stop();
    EXPECT_EQ(toneSequence(heardTones(heard, {440, 660, 990})), QStringLiteral("660 990"));
    EXPECT_NEAR(loudSpan(heard), 0.22, 0.05);
}

TEST(SoundPlaybackTest, ALongAssetIsCutAtItsMaximum) {
    QTemporaryDir assets;
    ASSERT_TRUE(writeFile(assets.filePath(QStringLiteral("sounds/long.wav")), toneWav(2.0, 500)));
    SoundService sounds(nullptr, nullptr, assets.path());
    OutputListener ear;
    ASSERT_TRUE(ear.start());
    sounds.playAssetCue(QStringLiteral("sounds/long.wav"), QStringLiteral("test.long"), milliseconds(420));
    ASSERT_TRUE(waitUntilHeardAndQuiet(ear, 600));
    const double span = loudSpan(ear.stop());
    EXPECT_GT(span, 0.2);
    EXPECT_LT(span, 0.7);
}

TEST(SoundPlaybackTest, TheSystemSoundsAreHeard) {
    SoundService sounds;
    for (auto play : {&SoundService::playSuccess, &SoundService::playWarning}) {
        OutputListener ear;
        ASSERT_TRUE(ear.start());
        (sounds.*play)();
        EXPECT_TRUE(waitUntilHeardAndQuiet(ear, 300, 10000)) << "the theme's sound was not heard";
        EXPECT_GT(loudSpan(ear.stop()), 0.05);
    }
}

}  // namespace
