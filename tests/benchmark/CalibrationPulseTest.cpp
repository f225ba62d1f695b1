// A calibration of real capture: LibriVox speech plays into the PulseAudio
// fixture's microphone while the real audio engine and session capture it;
// the thirty ticks come from a manual clock, so the test lasts as long as
// the speech.
#include "audio/AudioTestSupport.h"  // tests/audio
#include "audio/PulseTestSupport.h"
#include "audio/AudioEngineV3.h"
#include "benchmark/CalibrationService.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "dictation/AudioSession.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"
#include "support/TranscriptSeams.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

// Runs one calibration from start to saved file and then undoes it. Chunks flow from the engine
// through the session to the service, while a second listener on the same chunk stream counts
// samples on its own. Nothing ends the recording until the manual clock is advanced, so the speech
// must be played and its segment closed before the ticks. The result is then checked three ways:
// the final message against the log, the JSON file, and the state of the bindings.
TEST(CalibrationPulse, SpeechOnTheMicrophoneBecomesTheSavedStatistics) {
    UserDirsSandbox sandbox;
    const QString micSink = fixtureMicSink();
    ASSERT_FALSE(micSink.isEmpty());
    ASSERT_TRUE(stageSileroVad());
    QString error;
    const QList<LibrivoxClip> clips = librivoxClips(&error);
    ASSERT_GE(clips.size(), 2) << error.toStdString();

    LogCapture log;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto bindings = std::make_shared<SttEngineBindings>(loader);
    ASSERT_TRUE(bindings->isBound());
    // Starts from the default statistics, so the later check that custom ones are active can pass
    // only through this calibration.
    bindings->resetMelStatistics();
    auto engine = std::make_shared<AudioEngineV3>(std::shared_ptr<FileLogger>(),
                                                  RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto session = std::make_shared<AudioSession>(engine, nullptr);
    auto clock = std::make_shared<ManualEngineClock>();
    auto service = std::make_shared<CalibrationService>(engine, session, bindings, clock);
    std::optional<QString> message;
    // An update may carry no text. Keeping the last one that did leaves the final result or the
    // error text here for the assertions below.
    service->setOnUpdate([&](CalibrationState, int, const std::optional<QString>& m) {
        if (m) message = m;
    });
    int finals = 0;
    qint64 captured = 0;
    // Listens from before the capture, so captured counts what the engine emits over the whole
    // test and is an upper bound for what the service may count.
    engine->chunks().listen([&](const AudioChunk& c) {
        captured += c.samples.size();
        if (c.isFinal) ++finals;
    });

    awaitFuture(service->capture(), 20000);
    ASSERT_EQ(service->state(), CalibrationState::recording);
    ASSERT_TRUE(engine->isCapturing());
    // The clips play one after the other. Their length costs no calibration time, because the
    // clock stands still until it is advanced below.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(runTool("paplay", {"--device=" + micSink, clips[i].wav}));
    // The segment of the speech ends after the detector's pause.
    ASSERT_TRUE(waitUntil([&] { return finals > 0; }, 10000)) << "no speech segment ended";
    // One advance per second of the 30 s recording. Advancing earlier would end the recording
    // before a finished segment had reached the service.
    for (int i = 0; i < 30; ++i) clock->advance(std::chrono::milliseconds(1000));
    // Waits for either end state, so a failed calibration shows its message at once in the next
    // assertion instead of running into the timeout.
    ASSERT_TRUE(waitUntil([&] { return service->state() == CalibrationState::done || service->state() == CalibrationState::error; },
                          30000));
    ASSERT_EQ(service->state(), CalibrationState::done) << message.value_or(QString()).toStdString();
    EXPECT_FALSE(engine->isCapturing()) << "the calibration started the capture, so it stops it";

    // Group 1 is the frame count and group 2 the seconds with one decimal. The anchors make the
    // whole message match, not just a part of it.
    const QRegularExpressionMatch done = QRegularExpression(QStringLiteral("^Готово: (\\d+) фреймов \\((\\d+\\.\\d)s речи\\)$"))
                                             .match(message.value_or(QString()));
    ASSERT_TRUE(done.hasMatch()) << message.value_or(QString()).toStdString();
    const double seconds = done.captured(2).toDouble();
    EXPECT_GT(seconds, 3.0) << "most of the speech was captured";
    const QStringList processing = log.matching(QStringLiteral("[CalibrationService] Обработка: "));
    // Exactly one line means the computation was entered once. Its sample count is the input for
    // the frame check below.
    ASSERT_EQ(processing.size(), 1);
    const QRegularExpressionMatch counts =
        QRegularExpression(QStringLiteral("(\\d+) чанков, (\\d+) samples")).match(processing.first());
    ASSERT_TRUE(counts.hasMatch()) << processing.first().toStdString();
    const qint64 samples = counts.captured(2).toLongLong();
    EXPECT_LE(samples, captured) << "only chunks of the recording count";
    // A frame spans 400 samples and the next starts 160 later, so 400 samples give 1 frame and
    // 16000 give 15600 / 160 = 97, plus 1 = 98. Integer division drops a last partial step.
    EXPECT_EQ(done.captured(1).toLongLong(), (samples - 400) / 160 + 1);

    const QString path = CalibrationService::statsPath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stats = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray mean = stats.value("mean").toArray(), stddev = stats.value("std").toArray();
    ASSERT_EQ(mean.size(), 64);
    ASSERT_EQ(stddev.size(), 64);
    // A value that is not finite cannot be written as a JSON number, so isDouble also catches one
    // lost in saving. A deviation must be above 0, since the start-up read refuses a file with a 0
    // in it.
    for (int m = 0; m < 64; ++m) {
        EXPECT_TRUE(mean[m].isDouble() && std::isfinite(mean[m].toDouble())) << m;
        EXPECT_TRUE(stddev[m].isDouble() && std::isfinite(stddev[m].toDouble()) && stddev[m].toDouble() > 0) << m;
    }
    // Mode 0600: Qt reports the owner bits a second time as user bits when the file belongs to the
    // current user, and no group or other bit may be set.
    EXPECT_EQ(QFileInfo(path).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_TRUE(bindings->customMelStatsActive());

    // Reset has to undo both effects, the file on disk and the statistics in the bindings; either
    // one left behind would keep the calibration in force.
    CalibrationService::reset(*bindings);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(bindings->customMelStatsActive());
    // The service goes before the session it works on is released.
    service.reset();
    awaitFuture(session->release(), 20000);
}
