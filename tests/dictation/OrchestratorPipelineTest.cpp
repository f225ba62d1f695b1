// A dictation end to end on the private PulseAudio server: libosprey captures
// what is played into the fixture's microphone, Silero frames it in the audio
// worker, the real stream controller hands the chunks to a scripted
// recogniser in a real engine worker, and the orchestrator turns its results
// into texts and overlay previews that reach the window channel.
#include "audio/AudioEngineConfig.h"
#include "audio/AudioEngineV3.h"
#include "audio/AudioTestSupport.h"  // tests/audio
#include "audio/PulseTestSupport.h"  // tests/audio
#include "benchmark/StreamingQualityProbe.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/DictationTextFormatter.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayTranscriptPreviewController.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TranscriptPreviewSink.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/VadStateTracker.h"
#include "platform/MethodChannel.h"
#include "platform/linux/LinuxAudioDevice.h"
#include "platform/linux/LinuxPaths.h"
#include "runtime/RuntimePathResolver.h"
#include "audio/AudioRecorderService.h"
#include "audio/SoundService.h"
#include "support/FakeCuePlayer.h"
#include "storage/HistoryRepo.h"
#include "storage/HistoryService.h"
#include "storage/TermDictionary.h"
#include "storage/TermRepo.h"
#include "stt/IsolateSttEngine.h"
#include "support/LogCapture.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>

using namespace varnel;
using namespace varnel::test;

namespace {

// The preview sink the overlay service will be: each preview goes to the pill.
class PortSink : public TranscriptPreviewSink {
public:
    // Shares ownership of the port, so the port lives as long as the sink that the preview
    // controller holds.
    explicit PortSink(std::shared_ptr<OverlayPresentationPort> port) : port_(std::move(port)) {}
    QFuture<void> updateTranscriptPreview(const OverlayTranscriptPreview& preview) override {
        // Hands back the port's own future, so whoever sent the preview sees the channel call
        // finish or fail, not just that it was sent.
        return port_->updateTranscript(preview);
    }

private:
    std::shared_ptr<OverlayPresentationPort> port_;
};

// System audio is offered exactly while a sound server answers on a socket
// a client would try.
TEST(OrchestratorPipelineTest, TheSystemAudioSourceExistsWhileTheSoundServerAnswers) {
    // Cleared before every row, so the line found for a row can't be one left by the row before
    // it.
    LogCapture log;
    const QString server = requiredEnv("PULSE_SERVER");
    ASSERT_TRUE(server.startsWith("unix:"));
    // Drops the five characters of "unix:", so "unix:/run/x/native" becomes "/run/x/native". The
    // assertion above has to come first, or a different form of address would be cut in the wrong
    // place.
    const QString socket = server.mid(5);
    // Sits beside the real socket, so the folder is there and only the socket is absent.
    const QString missing = QFileInfo(socket).absolutePath() + "/no-server-here";
    // The same server is named four ways: as an address, as a bare path, with a braced prefix, and
    // as the second entry of a list whose first entry is dead. The last two rows name nothing that
    // answers, so no source is expected.
    const std::pair<QString, std::optional<QString>> rows[] = {
        {server, kSystemAudioTapDeviceId},
        {socket, kSystemAudioTapDeviceId},
        {"{0123abcd}unix:" + socket, kSystemAudioTapDeviceId},
        {"unix:" + missing + " " + server, kSystemAudioTapDeviceId},
        {"unix:" + missing, std::nullopt},
        {"tcp:localhost:4713", std::nullopt},
    };
    // One object serves all rows and has to give different answers, so the variable must be read
    // at each call and not kept from construction.
    LinuxAudioDevice devices;
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(value.toStdString());
        qputenv("PULSE_SERVER", value.toLocal8Bit());
        log.clear();
        EXPECT_EQ(awaitFuture(devices.systemAudioSourceId()), expected);
        EXPECT_TRUE(log.hasLine("[LinuxAudioDevice] systemAudioSourceId=" + expected.value_or("none")));
    }
    // Puts the real server back for later tests in this process. The loop uses EXPECT and not
    // ASSERT, so a failed row still gets here.
    qputenv("PULSE_SERVER", server.toLocal8Bit());
}

TEST(OrchestratorPipelineTest, SpokenPartialsReachThePillFinalsJoinTheTextAndCancelDiscardsAll) {
    UserDirsSandbox sandbox;
    LogCapture log;
    const QString micSink = requiredEnv("VARNEL_PULSE_MIC_SINK");
    requiredEnv("PULSE_SERVER");
    ASSERT_FALSE(micSink.isEmpty());
    ASSERT_TRUE(stageSileroVad());
    const QString played = sandbox.path("played.wav");
    ASSERT_TRUE(writeSpokenWav(played, "The quick brown fox jumps over the lazy dog near the river bank.", 2.0));

    // The pill's side of the window channel.
    QList<QVariantMap> transcripts;
    MethodChannel::setPlatformHandler(OverlayPresentationPort::kChannel, [&](const QString& method, const QVariant& args) {
        // Keeps the arguments of transcript calls only. Every other method on the channel is
        // answered with an empty success and leaves no trace here.
        if (method == QLatin1String("updateOverlayTranscript")) transcripts << args.toMap();
        return readyFuture(QVariant());
    });

    // The recogniser: a growing partial for every chunk, a final per segment
    // and one at the end of the stream; all on its own thread.
    std::atomic<int> chunks{0};
    // Atomic like the chunk counter, because the script runs on the engine's thread while the test
    // owns the variables. Neither is reset between the two dictations, so the numbers keep rising
    // in the second.
    std::atomic<int> segments{0};
    auto script = std::make_shared<ScriptedSttEngineScript>();
    script->onChunk = [&](ScriptedSttEngine& engine, const AudioChunk&) {
        const int n = ++chunks;
        // Chunks 5, 10, 15 and so on emit a partial, "heard 5 chunks" first; the chunks in between
        // only count. The common prefix lets the checks below tell partials from finals.
        if (n % 5 == 0) engine.emitPartial(ScriptedSttEngine::partialResult(QStringLiteral("heard %1 chunks").arg(n)));
    };
    script->actions["endSegment"] = [&](ScriptedSttEngine* engine) {
        engine->emitFinal(ScriptedSttEngine::finalResult(QStringLiteral("segment %1").arg(++segments)));
        return readyFuture();
    };
    // The final is emitted before the future is handed back, so it belongs to the stop that waits
    // for the stream's end. Its wording differs from the segments', which lets the test see that
    // the tail of a dictation isn't lost.
    script->actions["endStream"] = [](ScriptedSttEngine* engine) {
        engine->emitFinal(ScriptedSttEngine::finalResult("last words"));
        return readyFuture();
    };
    auto recogniser = std::make_shared<IsolateSttEngine>(SttEngineType::gigaamRnnt, sandbox.path("assets"), std::nullopt,
                                                         ScriptedSttEngine::creator(script));
    awaitFuture(recogniser->init({}), 30000);

    auto engine = std::make_shared<AudioEngineV3>(nullptr, RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto session = std::make_shared<AudioSession>(engine, std::make_shared<LinuxAudioDevice>());
    // This tracker and the quality window below go to both the controller and the orchestrator.
    // Giving each its own copy would cut the state that the two share.
    auto vad = std::make_shared<VadStateTracker>();
    auto quality = std::make_shared<AudioQualityWindow>();
    auto debugLog = FileLogger::openPath(sandbox.path("debug.log"));
    auto controller = std::make_shared<RecordingStreamController>(engine, session, vad, quality,
                                                                  std::make_shared<AdaptiveVadThreshold>(),
                                                                  std::make_shared<AudioRecorderService>(), debugLog);
    // The last leg of a preview's path: controller, PortSink, port, window channel, then the
    // handler above that fills transcripts.
    auto preview = std::make_shared<OverlayTranscriptPreviewController>(
        std::make_shared<PortSink>(std::make_shared<OverlayPresentationPort>()), debugLog, true, 3);
    auto paths = std::make_shared<LinuxPaths>();
    auto history = std::make_shared<HistoryService>(std::make_shared<HistoryRepo>(paths));
    TranscriptionOrchestratorParts parts;
    parts.streamController = controller;
    parts.vadState = vad;
    parts.qualityWindow = quality;
    parts.history = history;
    parts.terms = std::make_shared<TermDictionary>(std::make_shared<TermRepo>(paths));
    parts.probe = std::make_shared<StreamingQualityProbe>(debugLog);
    // The factory makes fake players, so start and stop cues don't sound on the server whose
    // microphone is being captured.
    parts.sound = std::make_shared<SoundService>(
        debugLog, nullptr, QString(), [] { return std::make_unique<FakeCuePlayer>(std::make_shared<FakeCuePlayer::Journal>(), nullptr); },
        std::make_shared<FakeSystemSounds>());
    parts.preview = preview;
    parts.audioDevices = std::make_shared<LinuxAudioDevice>();
    parts.prefs = PreferencesStore::openDefault();
    parts.debugLog = debugLog;
    // The parts are moved away here. The controller, preview and history stay reachable through
    // the test's own shared pointers, which the checks and the teardown use.
    TranscriptionOrchestrator orchestrator(std::move(parts));
    orchestrator.wireStreams();
    orchestrator.setDictationProcessingMode(DictationProcessingMode::strict);
    orchestrator.attachEngine(recogniser);

    QStringList shownTexts;
    QStringList finals;
    QObject::connect(&orchestrator, &TranscriptionOrchestrator::changed, [&] {
        // Skips empty text and repeats in a row: "heard 5 chunks" twice and then "heard 10 chunks"
        // gives two entries.
        if (!orchestrator.currentText().isEmpty() &&
            (shownTexts.isEmpty() || shownTexts.last() != orchestrator.currentText())) {
            shownTexts << orchestrator.currentText();
        }
    });
    // A second listener on the controller's finals, independent of the orchestrator, gives the
    // expected text something to be built from.
    controller->primaryFinals().listen([&](const FinalResult& f) { finals << f.text; });

    // A dictation: speech, then stop.
    ASSERT_TRUE(awaitFuture(orchestrator.startRecording(), 20000)) << log.text().toStdString();
    // Leaves 0.7 s of capture before the first word is played.
    QTest::qWait(700);
    ASSERT_TRUE(runTool("paplay", {"--device=" + micSink, played}));
    // This counts all previews, blank ones too, while the check below asks for two that carry
    // text.
    ASSERT_TRUE(waitUntil([&] { return transcripts.size() >= 3; }, 10000)) << "previews: " << transcripts.size();
    awaitFuture(orchestrator.stopRecording(), 20000);

    ASSERT_FALSE(shownTexts.isEmpty());
    // Finals read "segment 1" or "last words", so the prefix shows that currentText held nothing
    // but partials.
    for (const QString& text : shownTexts) EXPECT_TRUE(text.startsWith("heard ")) << text.toStdString();
    QStringList wireKeys = OverlayTranscriptPreview::wireKeys();
    wireKeys.sort();  // a map's keys come sorted
    // Starts below zero so that a first revision of 0 passes. Blank previews neither get compared
    // nor move this mark.
    int lastRevision = -1;
    int withText = 0;
    for (const QVariantMap& map : transcripts) {
        EXPECT_EQ(map.keys(), wireKeys);
        const int revision = map.value("revision").toInt();
        if (!map.value("text").toString().isEmpty()) {
            ++withText;
            EXPECT_GT(revision, lastRevision) << "revisions rise";
            lastRevision = revision;
        }
    }
    EXPECT_GE(withText, 2);
    EXPECT_TRUE(finals.contains("last words"));
    // Finals are joined in order of arrival with one space, such as "segment 1 last words", and
    // put through the same formatter; the orchestrator's text must be equal to that.
    EXPECT_EQ(orchestrator.finalText(), DictationTextFormatter::format(finals.join(u' ')));
    EXPECT_FALSE(orchestrator.isProcessing());
    EXPECT_EQ(awaitFuture(history->all()).size(), 1);

    // A second dictation, cancelled: nothing of it stays.
    const int previewsBefore = static_cast<int>(transcripts.size());
    ASSERT_TRUE(awaitFuture(orchestrator.startRecording(), 20000));
    QTest::qWait(700);
    ASSERT_TRUE(runTool("paplay", {"--device=" + micSink, played}));
    // Either text will do: a segment's final may already have taken the place of the partial when
    // the condition is looked at.
    ASSERT_TRUE(waitUntil([&] { return !orchestrator.currentText().isEmpty() || !orchestrator.finalText().isEmpty(); }, 10000));
    EXPECT_GT(transcripts.size(), previewsBefore);
    awaitFuture(orchestrator.cancelRecording(), 20000);
    EXPECT_EQ(orchestrator.finalText(), "");
    EXPECT_EQ(orchestrator.currentText(), "");
    EXPECT_EQ(orchestrator.confirmedText(), "");
    // Still the first dictation's record: the cancelled one added none and removed none.
    EXPECT_EQ(awaitFuture(history->all()).size(), 1);

    // The handler writes to a local list, so it is taken off the channel before that list goes.
    // The controller is then shut down before the session it uses is released.
    MethodChannel::setPlatformHandler(OverlayPresentationPort::kChannel, nullptr);
    preview->dispose();
    awaitFuture(controller->shutdown(), 30000);
    awaitFuture(session->release(), 30000);
}

}  // namespace
