// One dictation's streaming side on the private PulseAudio server: libosprey
// captures what is played into the fixture's microphone, Silero (ONNX Runtime
// through libkestrel) frames it in the audio worker, and the stream controller
// hands the chunks to a scripted recogniser in a real engine worker.
#include "audio/AudioEngineV3.h"
#include "audio/AudioTestSupport.h"  // tests/audio
#include "audio/PulseTestSupport.h"  // tests/audio
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "audio/AudioRecorderService.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/SegmentationPolicy.h"
#include "dictation/StreamControllerError.h"
#include "dictation/VadStateTracker.h"
#include "platform/linux/LinuxAudioDevice.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/RealtimeWhisper.h"
#include "stt/ShortDictationStrategy.h"
#include "runtime/WhisperBindings.h"
#include "support/LogCapture.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QFile>
#include <cstring>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <vector>

using namespace varnel;
using namespace varnel::test;

namespace {

TEST(StreamControllerPipelineTest, ASentenceAndSilenceGiveOneSegmentAndTheChunksInOrder) {
    UserDirsSandbox sandbox;
    LogCapture log;
    const QString micSink = requiredEnv("VARNEL_PULSE_MIC_SINK");
    requiredEnv("PULSE_SERVER");
    ASSERT_FALSE(micSink.isEmpty());
    ASSERT_TRUE(stageSileroVad());
    for (const char* lib : {"libs-audio/libosprey.so", "libs-stt/libkestrel.so", "libs-stt/libonnxruntime.so"}) {
        ASSERT_TRUE(QFileInfo::exists(AppPaths::assetBaseDir() + lib))
            << lib << " is not staged in " << AppPaths::assetBaseDir().toStdString();
    }
    // The sentence, then 2 s of silence (the hard pause is 1.5 s).
    const QString played = sandbox.path("played.wav");
    ASSERT_TRUE(writeSpokenWav(played, "The quick brown fox jumps over the lazy dog near the river bank.", 2.0));

    // The recogniser notes every chunk it is given, on its own thread.
    std::mutex mutex;
    QList<qint64> received;
    auto script = std::make_shared<ScriptedSttEngineScript>();
    script->onChunk = [&](ScriptedSttEngine&, const AudioChunk& c) {
        std::lock_guard<std::mutex> lock(mutex);
        received << c.timestamp.count();
    };
    auto recogniser = std::make_shared<IsolateSttEngine>(SttEngineType::gigaamRnnt, sandbox.path("assets"), std::nullopt,
                                                         ScriptedSttEngine::creator(script));
    awaitFuture(recogniser->init({}), 30000);

    auto engine = std::make_shared<AudioEngineV3>(nullptr, RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto session = std::make_shared<AudioSession>(engine, std::make_shared<LinuxAudioDevice>());
    auto vad = std::make_shared<VadStateTracker>();
    auto debugLog = FileLogger::openPath(sandbox.path("debug.log"));
    RecordingStreamController controller(engine, session, vad, std::make_shared<AudioQualityWindow>(),
                                         std::make_shared<AdaptiveVadThreshold>(),
                                         std::make_shared<AudioRecorderService>(), debugLog);
    controller.setEngine(recogniser);

    QList<VadState> states;
    vad->states().listen([&](VadState s) { states << s; });
    QList<qint64> captured;
    QList<VadEventType> events;
    QStringList errors;
    engine->chunks().listen([&](const AudioChunk& c) { captured << c.timestamp.count(); });
    engine->vadEvents().listen([&](const VadEvent& e) { events << e.type; });
    engine->errors().listen([&](const QString& e) { errors << e; });

    ASSERT_TRUE(awaitFuture(controller.startRecording(), 20000)) << log.text().toStdString();
    QTest::qWait(700);  // silence first: the pre-roll fills
    ASSERT_TRUE(runTool("paplay", {"--device=" + micSink, played}));
    waitUntil([&] { return !events.isEmpty() && events.last() == VadEventType::speechEnd; }, 4000);
    QTest::qWait(300);
    awaitFuture(controller.stopRecording(), 20000);

    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_EQ(events, (QList<VadEventType>{VadEventType::speechStart, VadEventType::speechEnd}));
    EXPECT_EQ(states, (QList<VadState>{VadState::listening, VadState::speaking, VadState::listening,
                                       VadState::finalizing}));
    EXPECT_EQ(vad->state(), VadState::finalizing);
    EXPECT_EQ(script->journal->count("endSegment"), events.count(VadEventType::speechEnd));
    EXPECT_EQ(script->journal->count("endStream"), 1);
    ASSERT_FALSE(captured.isEmpty());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(received, captured) << "every chunk, in arrival order";
    }
    for (qsizetype i = 1; i < captured.size(); ++i) EXPECT_GT(captured[i], captured[i - 1]) << "chunk " << i;
    EXPECT_EQ(controller.chunkCount(), captured.size());

    awaitFuture(recogniser->dispose(), 30000);
    awaitFuture(session->release(), 30000);
}

// The realtime whisper engine on the staged libheron and the base model, in
// an engine worker of its own.
std::shared_ptr<IsolateSttEngine> realWhisper() {
    SttIsolate::EngineCreator create = [](const SttWorkerArgs& args,
                                          FfiLoader& loader) -> QFuture<std::shared_ptr<SttEngine>> {
        auto engine = std::make_shared<RealtimeWhisper>(std::make_shared<WhisperBindings>(loader));
        return engine->init(args.config).then([engine] { return std::shared_ptr<SttEngine>(engine); });
    };
    auto proxy = std::make_shared<IsolateSttEngine>(SttEngineType::realtimeWhisper, test::buildDir() + "/assets/",
                                                    std::nullopt, create);
    EngineConfig config;
    config.modelPath = test::buildDir() + "/assets/models/ggml-base.bin";
    // No deadline on the final: what these cases check is the audio it
    // hears, and a busy machine would cut it to the newest preview.
    config.tuning = {{QStringLiteral("n_threads"), 4},
                     {QStringLiteral("final_deadline_base_ms"), 0},
                     {QStringLiteral("final_deadline_per_second_ms"), 0}};
    awaitFuture(proxy->init(EngineConfig::withInterfaceLanguage(config, QStringLiteral("en"))), 600000);
    return proxy;
}

QString plainWords(QString text) {
    return text.toLower().remove(QRegularExpression(QStringLiteral("[^a-z ]"))).simplified();
}

// Push-to-talk released 100 ms after the last word: what the device still
// holds at the release and the open segment reach the recogniser before the
// end of its stream, so the last word is in the final.
TEST(StreamControllerPipelineTest, AReleaseRightAfterTheLastWordKeepsItInTheFinal) {
    UserDirsSandbox sandbox;
    LogCapture log;
    const QString micSink = fixtureMicSink();
    ASSERT_FALSE(micSink.isEmpty());
    ASSERT_TRUE(stageSileroVad());
    const QString model = test::buildDir() + "/assets/models/ggml-base.bin";
    ASSERT_TRUE(QFileInfo::exists(model)) << model.toStdString();
    // The sentence with espeak's trailing silence cut off: it ends on its last word.
    const QString spoken = sandbox.path("spoken.wav");
    const QString played = sandbox.path("played.wav");
    ASSERT_TRUE(writeSpokenWav(spoken, "The quick brown fox jumps over the lazy dog.", 0.01));
    ASSERT_TRUE(runTool("sox", {spoken, played, "reverse", "silence", "1", "0.01", "0.5%", "reverse"}));

    auto recogniser = realWhisper();
    auto engine = std::make_shared<AudioEngineV3>(nullptr, RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto session = std::make_shared<AudioSession>(engine, std::make_shared<LinuxAudioDevice>());
    auto debugLog = FileLogger::openPath(sandbox.path("debug.log"));
    RecordingStreamController controller(engine, session, std::make_shared<VadStateTracker>(),
                                         std::make_shared<AudioQualityWindow>(), std::make_shared<AdaptiveVadThreshold>(),
                                         std::make_shared<AudioRecorderService>(), debugLog);
    controller.setEngine(recogniser);
    // From the recogniser itself: on a busy machine the decode may outlast the stop's drain.
    QStringList finals;
    QObject receiver;  // a final later than the wait goes nowhere once the test is over
    QObject::connect(recogniser.get(), &SttEngine::finalResults, &receiver,
                     [&](const FinalResult& f) { finals << f.text; });

    AudioEngineConfig config;
    config.denoiseEnabled = false;  // the denoiser garbles the synthetic voice (see CaptureFidelity)
    // No chunk before the release: the whole utterance is the open segment
    // the pause closes, the chunk that must reach the recogniser before the
    // end of its stream.
    config.greedyThresholdMs = 20000;
    config.softPauseMs = 20000;
    config.hardPauseMs = 20000;
    ASSERT_TRUE(awaitFuture(controller.startRecording(config), 20000)) << log.text().toStdString();
    QTest::qWait(400);
    ASSERT_TRUE(runTool("paplay", {"--device=" + micSink, played}));  // returns when it has been played
    QTest::qWait(100);
    awaitFuture(controller.stopRecording(), 120000);
    (void)QTest::qWaitFor([&] { return !finals.isEmpty(); }, 180000);

    const QString text = plainWords(finals.join(u' '));
    EXPECT_TRUE(text.endsWith(QStringLiteral("dog"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("fox"))) << text.toStdString();

    awaitFuture(recogniser->dispose(), 30000);
    awaitFuture(session->release(), 30000);
}

// Raw 32-bit float samples of a file (sox writes them).
std::vector<float> readFloats(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    std::vector<float> out(static_cast<size_t>(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

double dot(const std::vector<float>& a, size_t from, size_t n, const std::vector<float>& b, long long shift) {
    double sum = 0;
    for (size_t i = from; i < from + n; ++i) {
        const long long j = static_cast<long long>(i) + shift;
        if (j >= 0 && j < static_cast<long long>(b.size())) sum += double(a[i]) * double(b[static_cast<size_t>(j)]);
    }
    return sum;
}

// How the samples a final decode received match the played source: the
// source found in the capture by cross-correlation, then every 20 ms of the
// source's speech searched again within ±40 ms (a missing or repeated
// stretch moves what follows it by its length), then the signal-to-error
// ratio over the speech after a fractional-sample alignment and one gain,
// and the spread of the gain over 100 ms windows (the gain control's work).
struct Fidelity {
    long long offset = 0;
    long long worstShift = 0;   // samples, largest local move against the global alignment
    double weakestMatch = 1.0;  // lowest normalised correlation of an 80 ms speech window
    double serDb = 0;
    double gainSpreadDb = 0;
    double serWindowGainDb = 0;  // with the gain fitted per 100 ms window
};

Fidelity measure(const std::vector<float>& source, const std::vector<float>& captured) {
    Fidelity f;
    const long long maxShift = static_cast<long long>(captured.size()) - static_cast<long long>(source.size() / 2);
    // Coarse search every 4th offset on every 4th sample, then ±4 at full rate.
    double best = -1e300;
    for (long long off = -static_cast<long long>(source.size() / 2); off <= maxShift; off += 4) {
        double sum = 0;
        for (size_t i = 0; i < source.size(); i += 4) {
            const long long j = static_cast<long long>(i) + off;
            if (j >= 0 && j < static_cast<long long>(captured.size())) sum += double(source[i]) * captured[size_t(j)];
        }
        if (sum > best) {
            best = sum;
            f.offset = off;
        }
    }
    const long long coarse = f.offset;
    best = -1e300;
    for (long long off = coarse - 4; off <= coarse + 4; ++off) {
        const double sum = dot(source, 0, source.size(), captured, off);
        if (sum > best) {
            best = sum;
            f.offset = off;
        }
    }
    // Local alignment of every 80 ms of speech (hop 40 ms) within ±30 ms;
    // only windows that match clearly count (a voiced stretch also matches
    // itself one pitch period away).
    constexpr size_t kWindow = 1280;
    constexpr long long kSearch = 480;
    double sourceEnergy = 0;
    for (float v : source) sourceEnergy += double(v) * v;
    const double speechLevel = 0.05 * sourceEnergy / double(source.size()) * kWindow;
    for (size_t w = 0; w + kWindow <= source.size(); w += kWindow / 2) {
        const double e = dot(source, w, kWindow, source, 0);
        if (e < speechLevel) continue;
        double top = -1e300;
        long long at = 0;
        for (long long d = -kSearch; d <= kSearch; ++d) {
            double ce = 0;
            const double c = dot(source, w, kWindow, captured, f.offset + d);
            if (c <= 0) continue;
            for (size_t i = w; i < w + kWindow; ++i) {
                const long long j = static_cast<long long>(i) + f.offset + d;
                if (j >= 0 && j < static_cast<long long>(captured.size())) ce += double(captured[size_t(j)]) * captured[size_t(j)];
            }
            const double v = ce > 0 ? c / std::sqrt(e * ce) : 0.0;
            if (v > top) {
                top = v;
                at = d;
            }
        }
        f.weakestMatch = std::min(f.weakestMatch, top);
        if (top >= 0.8) f.worstShift = std::max(f.worstShift, std::llabs(at));
    }
    // Fractional alignment (parabola through the correlation peak), the
    // source delayed by it through a windowed sinc.
    const double cm = dot(source, 0, source.size(), captured, f.offset - 1);
    const double c0 = dot(source, 0, source.size(), captured, f.offset);
    const double cp = dot(source, 0, source.size(), captured, f.offset + 1);
    const double denom = cm - 2 * c0 + cp;
    const double frac = denom != 0 ? 0.5 * (cm - cp) / denom : 0.0;
    std::vector<float> shifted(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        double acc = 0;
        for (int k = -24; k <= 24; ++k) {
            const long long j = static_cast<long long>(i) + k;
            if (j < 0 || j >= static_cast<long long>(source.size())) continue;
            const double x = double(k) + frac;  // sample i - frac is sought
            const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double window = 0.5 + 0.5 * std::cos(M_PI * x / 25.0);
            acc += source[size_t(j)] * sinc * window;
        }
        shifted[i] = float(acc);
    }
    auto ser = [&](size_t from, size_t to, double* gainOut) {
        double xr = 0, rr = 0;
        for (size_t i = from; i < to; ++i) {
            const long long j = static_cast<long long>(i) + f.offset;
            if (j < 0 || j >= static_cast<long long>(captured.size())) continue;
            xr += double(captured[size_t(j)]) * shifted[i];
            rr += double(shifted[i]) * shifted[i];
        }
        const double g = rr > 0 ? xr / rr : 0;
        double signal = 0, error = 0;
        for (size_t i = from; i < to; ++i) {
            const long long j = static_cast<long long>(i) + f.offset;
            const double x = j >= 0 && j < static_cast<long long>(captured.size()) ? captured[size_t(j)] : 0.0;
            signal += g * g * double(shifted[i]) * shifted[i];
            error += (x - g * shifted[i]) * (x - g * shifted[i]);
        }
        if (gainOut) *gainOut = g;
        return std::pair<double, double>(signal, error);
    };
    const auto whole = ser(0, source.size(), nullptr);
    f.serDb = 10 * std::log10(whole.first / std::max(whole.second, 1e-20));
    double signal = 0, error = 0, gMin = 1e300, gMax = 0;
    for (size_t w = 0; w + 1600 <= source.size(); w += 1600) {
        if (dot(source, w, 1600, source, 0) < speechLevel * 5) continue;
        double g = 0;
        const auto part = ser(w, w + 1600, &g);
        signal += part.first;
        error += part.second;
        if (g > 0) {
            gMin = std::min(gMin, g);
            gMax = std::max(gMax, g);
        }
    }
    f.serWindowGainDb = 10 * std::log10(signal / std::max(error, 1e-20));
    f.gainSpreadDb = gMax > 0 ? 20 * std::log10(gMax / gMin) : 0;
    return f;
}

// One dictation for the fidelity checks: what is played (silence before it,
// a pause at its comma) and whether noise suppression runs.
struct FidelityCase {
    const char* name;
    bool denoise;
    double leadSeconds;   // silence between the start of capture and the first word
    double pauseSeconds;  // extra silence at the comma
};

void checkCaptureFidelity(const FidelityCase& c) {
    UserDirsSandbox sandbox;
    LogCapture log;
    const QString micSink = fixtureMicSink();
    ASSERT_FALSE(micSink.isEmpty());
    ASSERT_TRUE(stageSileroVad());
    const QString first = sandbox.path("first.wav");
    const QString second = sandbox.path("second.wav");
    const QString speech = sandbox.path("speech.wav");
    const QString played = sandbox.path("played.wav");
    // The reference is the speech as the capture is meant to shape it: at
    // 16 kHz and through the 100 Hz high-pass filter of the audio worker.
    const QString reference = sandbox.path("reference.f32");
    // Each half with espeak's silences cut off, at the fixture's own rate (so
    // that the sound server plays it without resampling), the pause between.
    const QStringList trim = {"silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse"};
    if (c.pauseSeconds > 0) {
        ASSERT_TRUE(writeSpokenWav(first, "Seven people came to the meeting,", 0.01));
        ASSERT_TRUE(writeSpokenWav(second, "and then they all went home.", 0.01));
        ASSERT_TRUE(runTool("sox", QStringList{first, "-r", "48000", first + ".t.wav"} + trim +
                                       QStringList{"pad", "0", QString::number(c.pauseSeconds)}));
        ASSERT_TRUE(runTool("sox", QStringList{second, "-r", "48000", second + ".t.wav"} + trim));
        ASSERT_TRUE(runTool("sox", {first + ".t.wav", second + ".t.wav", speech}));
    } else {
        ASSERT_TRUE(writeSpokenWav(first, "Seven people came to the meeting, and then they all went home.", 0.01));
        ASSERT_TRUE(runTool("sox", QStringList{first, "-r", "48000", speech} + trim));
    }
    ASSERT_TRUE(runTool("sox", {speech, played, "pad", QString::number(c.leadSeconds), "0"}));
    ASSERT_TRUE(runTool("sox", {speech, "-r", "16000", "-e", "floating-point", "-b", "32", "-t", "raw", reference,
                                "highpass", "100"}));
    const std::vector<float> source = readFloats(reference);
    ASSERT_GT(source.size(), 16000u);

    std::mutex mutex;
    std::vector<float> heard;
    int decodes = 0;
    ShortDictationStrategy::setFinalAudioTap([&](std::span<const float> samples) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.insert(heard.end(), samples.begin(), samples.end());
        ++decodes;
    });
    struct TapReset {
        ~TapReset() { ShortDictationStrategy::setFinalAudioTap({}); }
    } tapReset;  // also when an assertion ends the test early
    auto recogniser = realWhisper();
    auto engine = std::make_shared<AudioEngineV3>(nullptr, RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto session = std::make_shared<AudioSession>(engine, std::make_shared<LinuxAudioDevice>());
    RecordingStreamController controller(engine, session, std::make_shared<VadStateTracker>(),
                                         std::make_shared<AudioQualityWindow>(), std::make_shared<AdaptiveVadThreshold>(),
                                         std::make_shared<AudioRecorderService>(),
                                         FileLogger::openPath(sandbox.path("debug.log")));
    controller.setEngine(recogniser);
    QStringList finals;
    QObject receiver;  // a final later than the wait goes nowhere once the test is over
    QObject::connect(recogniser.get(), &SttEngine::finalResults, &receiver,
                     [&](const FinalResult& f) { finals << f.text; });
    // The capture the program runs for a whisper engine.
    AudioEngineConfig config = SegmentationPolicy::whisperFamily().audioConfig;
    config.denoiseEnabled = c.denoise;
    ASSERT_TRUE(awaitFuture(controller.startRecording(config), 20000)) << log.text().toStdString();
    ASSERT_TRUE(runTool("paplay", {"--device=" + micSink, played}));
    QTest::qWait(100);
    awaitFuture(controller.stopRecording(), 120000);
    (void)QTest::qWaitFor([&] { return !finals.isEmpty(); }, 180000);  // the decode follows its tap
    awaitFuture(recogniser->dispose(), 30000);
    awaitFuture(session->release(), 30000);
    ShortDictationStrategy::setFinalAudioTap({});

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(heard.empty()) << "no final decode";
    if (const QByteArray dump = qgetenv("VARNEL_FIDELITY_DUMP"); !dump.isEmpty()) {
        // For a closer look: the source and what the decode heard, raw floats.
        const QString base = QString::fromLocal8Bit(dump) + u'/' + QString::fromLatin1(c.name);
        QFile heardFile(base + "-heard.f32");
        if (heardFile.open(QIODevice::WriteOnly)) heardFile.write(reinterpret_cast<const char*>(heard.data()), qint64(heard.size() * sizeof(float)));
        QFile::remove(base + "-source.f32");
        QFile::copy(reference, base + "-source.f32");
    }
    const Fidelity f = measure(source, heard);
    // The onset margin: how much of what came before the first word the
    // decode heard (the pre-roll less the voice-activity decision's delay
    // once the pre-roll is full).
    std::cout << "[fidelity] " << c.name << " decodes=" << decodes << " heard=" << heard.size() / 16
              << "ms source=" << source.size() / 16 << "ms onsetMargin=" << f.offset / 16.0
              << "ms worstShift=" << f.worstShift / 16.0 << "ms weakestMatch=" << f.weakestMatch << " SER=" << f.serDb
              << "dB SER(100ms gain)=" << f.serWindowGainDb << "dB gainSpread=" << f.gainSpreadDb << "dB final=\""
              << finals.join(u' ').toStdString() << "\"" << std::endl;
    EXPECT_EQ(decodes, 1) << "one utterance, one decode";
    EXPECT_GE(f.offset, 0) << "the first word is there from its start";
    EXPECT_LE(f.offset + static_cast<long long>(source.size()), static_cast<long long>(heard.size()))
        << "the last word is there to its end";
    EXPECT_LE(f.worstShift, 160) << "a stretch over 10 ms is missing or repeated";
    // The waveform is whole with noise suppression off. The gain control
    // holds still inside the sentence: with the gain fitted per 100 ms the
    // error stays 30 dB down (34 to 38 dB measured; 26 to 29 dB when the gain
    // followed each block's level). With one gain for the whole utterance
    // 17 to 24 dB (14 to 17 dB before): what is left is a fresh worker's gain
    // settling from unity in the first second. With noise suppression on the
    // same: the final hears the voice as it was before the denoiser, which
    // only voice activity and the recording hear (when the final heard the
    // denoised stream: 9 dB, 14 dB per 100 ms).
    EXPECT_GE(f.serWindowGainDb, 30.0) << "the gain control rides the level inside the sentence";
    EXPECT_GE(f.serDb, 15.0);
}

class CaptureFidelity : public ::testing::TestWithParam<bool> {};

// Push-to-talk over the real capture path (libosprey, the audio worker and
// its chunk emitter, the stream controller, the engine worker): the words
// start as soon as capture runs and the key comes up 100 ms after the last
// one; what the final decode received is the source, whole.
TEST_P(CaptureFidelity, TheFinalDecodeHearsTheSourceWhole) {
    checkCaptureFidelity({GetParam() ? "on" : "off", GetParam(), 0.0, 0.0});
}

INSTANTIATE_TEST_SUITE_P(NoiseSuppression, CaptureFidelity, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("on") : std::string("off"); });

// The same with what a user does around the words: a second of silence
// before the first (far more than the pre-roll: the capture holds what the
// voice activity calls silence, so the first word's onset does not rest on
// its decision), a comma pause, pauses to think (the longer one past the
// transducers' hard pause, still short of whisper's 3.2 s).
class CaptureFidelityTiming : public ::testing::TestWithParam<FidelityCase> {};

TEST_P(CaptureFidelityTiming, TheFinalDecodeHearsTheSourceWhole) { checkCaptureFidelity(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Pauses, CaptureFidelityTiming,
                         ::testing::Values(FidelityCase{"afterSilence", false, 1.0, 0.0},
                                           FidelityCase{"afterSilenceDenoised", true, 1.0, 0.0},
                                           FidelityCase{"commaPause", false, 0.0, 0.6},
                                           FidelityCase{"thinkingPause", false, 0.5, 1.2},
                                           FidelityCase{"longThinkingPause", false, 0.5, 2.6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The microphone unplugged mid-dictation, on a PulseAudio server of the
// test's own: the real audio worker reports the loss, and the stream
// controller stops the dictation by itself with the worker's message, ending
// the recogniser's stream so that what was said before the loss is decoded
// and kept, instead of going on "recording" over nothing.
TEST(StreamControllerPipelineTest, AnUnpluggedMicrophoneStopsTheDictationAndKeepsWhatCameBefore) {
    UserDirsSandbox sandbox;
    LogCapture log;
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.problem().isEmpty()) << pulse.problem().toStdString();
    // The microphone's source must be the only one, or the server moves the
    // stream to another source instead of ending it.
    ASSERT_TRUE(pulse.unloadSink("varnel_out"));
    // The energy stand-in detector: a loud block is speech (the worker looks
    // for the model file first).
    ASSERT_TRUE(writeFile(AppPaths::dataDir() + "/models/stt/silero-vad-v5.onnx", "stand-in"));
    const QString wav = sandbox.path("tone.wav");
    ASSERT_TRUE(writeFile(wav, toneWav(20)));

    auto script = std::make_shared<ScriptedSttEngineScript>();
    std::atomic<int> chunksBefore{0};
    script->onChunk = [&chunksBefore](ScriptedSttEngine&, const AudioChunk&) { ++chunksBefore; };
    script->actions["endStream"] = ScriptedSttEngine::emittingFinal("words before the loss");
    auto recogniser = std::make_shared<IsolateSttEngine>(SttEngineType::gigaamRnnt, sandbox.path("assets"), std::nullopt,
                                                         ScriptedSttEngine::creator(script));
    awaitFuture(recogniser->init({}), 30000);

    auto engine = std::make_shared<AudioEngineV3>(
        nullptr, RuntimePathResolver(AppPaths::runtimeDir(), buildPath(VARNEL_STUB_KESTREL_DIR)));
    auto session = std::make_shared<AudioSession>(engine, std::make_shared<LinuxAudioDevice>());
    auto debugLog = FileLogger::openPath(sandbox.path("debug.log"));
    RecordingStreamController controller(engine, session, std::make_shared<VadStateTracker>(),
                                         std::make_shared<AudioQualityWindow>(), std::make_shared<AdaptiveVadThreshold>(),
                                         std::make_shared<AudioRecorderService>(), debugLog);
    controller.setEngine(recogniser);
    QList<StreamControllerError> errors;
    QStringList finals;
    controller.streamErrors().listen([&](const StreamControllerError& e) { errors << e; });
    controller.primaryFinals().listen([&](const FinalResult& f) { finals << f.text; });
    bool speech = false;
    engine->vadEvents().listen([&](const VadEvent& e) { speech = speech || e.type == VadEventType::speechStart; });

    ASSERT_TRUE(awaitFuture(controller.startRecording(), 20000)) << log.text().toStdString();
    QProcess player;
    player.start("paplay", {QStringLiteral("--device=varnel_mic"), wav});
    ASSERT_TRUE(player.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return speech; }, 8000)) << log.text().toStdString();
    QTest::qWait(300);
    ASSERT_TRUE(pulse.unloadSink("varnel_mic"));
    const bool stopped = waitUntil(
        [&] { return !controller.isRecording() && !controller.isStopping() && log.hasLine("[stream-ctrl] stopRecording done"); },
        15000);
    player.kill();
    player.waitForFinished(2000);
    ASSERT_TRUE(stopped) << log.text().toStdString();

    const QString lost = "Микрофон не отвечает — данные не поступают. Проверьте подключение устройства и разрешения.";
    ASSERT_EQ(errors.size(), 1) << log.text().toStdString();
    EXPECT_EQ(errors[0], (StreamControllerError{StreamControllerError::captureLostCode(), lost}));
    EXPECT_TRUE(log.hasLine("[stream-ctrl] capture lost while recording: " + lost));
    EXPECT_GT(chunksBefore.load(), 0);
    EXPECT_EQ(script->journal->count("endStream"), 1);
    EXPECT_EQ(finals, QStringList{"words before the loss"});

    awaitFuture(recogniser->dispose(), 30000);
    awaitFuture(session->release(), 30000);
}
