/*
 * Builds a complete orchestrator over the scripted stream rig and takes it apart in a safe order.
 * The constructor makes the preview controller, preferences, history, terms, probe and cues, hands
 * them over as parts and wires the streams; a test then attaches a recogniser and drives the
 * dictation. What comes out is read back through the kept previews, the tray states, the
 * notification count, the history records and the debug log. The stream rig owns the controller,
 * so teardown has to wait until a running stop has ended.
 */
#include "OrchestratorRig.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/linux/LinuxPaths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace varnel::test {

QFuture<void> KeepingPreviewSink::updateTranscriptPreview(const OverlayTranscriptPreview& preview) {
    previews << preview;
    return readyFuture();
}

QFuture<std::optional<QString>> SystemSourceDevices::systemAudioSourceId() { return readyFuture(systemSource); }

OrchestratorRig::OrchestratorRig(const QString& folder, ScriptedWorker::Script audio,
                                 RecordingStreamController::Timing timing, RigCapture capture)
    : streams(folder, std::move(audio), std::move(timing), capture) {
    // The streams member is set up in the initialiser list, so its debug log already exists here.
    preview = std::make_shared<OverlayTranscriptPreviewController>(sink, streams.debugLog, true, 3);
    AppPaths::ensureDir(AppPaths::dataDir());
    prefs = PreferencesStore::openDefault();
    auto paths = std::make_shared<LinuxPaths>();
    historyRepo = std::make_shared<HistoryRepo>(paths);
    history = std::make_shared<HistoryService>(historyRepo);
    termRepo = std::make_shared<TermRepo>(paths);
    terms = std::make_shared<TermDictionary>(termRepo);
    probe = std::make_shared<StreamingQualityProbe>(streams.debugLog);
    // Cues are journalled, never played: the fixture's output is other tests' system audio.
    cueJournal = std::make_shared<FakeCuePlayer::Journal>();
    sound = std::make_shared<SoundService>(streams.debugLog, nullptr, QString(),
                                           [journal = cueJournal] { return std::make_unique<FakeCuePlayer>(journal, nullptr); },
                                           std::make_shared<FakeSystemSounds>());

    TranscriptionOrchestratorParts parts;
    // The controller belongs to the stream rig; the orchestrator only uses it.
    parts.streamController = std::shared_ptr<RecordingStreamController>(streams.controller.get(), [](auto*) {});
    parts.vadState = streams.vad;
    parts.qualityWindow = streams.quality;
    parts.history = history;
    parts.terms = terms;
    parts.probe = probe;
    parts.sound = sound;
    parts.preview = preview;
    parts.audioDevices = devices;
    parts.prefs = prefs;
    parts.debugLog = streams.debugLog;
    parts.fileRunner = fileRunner;
    // Read at each call, so a test can flip meetingBusy in the middle of a run.
    parts.meetingPipelineBusy = [this] { return meetingBusy; };
    parts.updateTrayRecordingState = [this](bool recording) {
        trayStates << recording;
        return readyFuture();
    };
    orchestrator = std::make_shared<TranscriptionOrchestrator>(std::move(parts));
    // The handler holds its own reference to the counter and doesn't need the rig's pointer.
    QObject::connect(orchestrator.get(), &TranscriptionOrchestrator::changed, [n = notified_] { ++*n; });
    orchestrator->wireStreams();
}

OrchestratorRig::~OrchestratorRig() {
    // A dictation's stop goes on after its text is handed over (the record,
    // the audio kept or wiped) and uses the controller, which goes first
    // below: the stop ends before anything it uses does.
    if (!waitUntil([this] { return !orchestrator->isProcessing(); }, 30000)) {
        ADD_FAILURE() << "the dictation's stop was still running at the rig's end";
    }
    preview->dispose();
    streams.close();
    orchestrator.reset();
}

std::shared_ptr<IsolateSttEngine> OrchestratorRig::attach(std::shared_ptr<ScriptedSttEngineScript> script,
                                                          SttEngineType type) {
    auto recogniser = streams.recogniser(std::move(script), type);
    orchestrator->attachEngine(recogniser);
    return recogniser;
}

QStringList OrchestratorRig::lines(const QString& tag) const {
    // The lines are read from the file, so buffered ones have to be written out first.
    streams.debugLog->flush();
    QStringList out;
    // "[HH:MM:SS.mmm] [tag           ] message"
    const QString field = u'[' + tag.leftJustified(14, u' ') + QStringLiteral("] ");
    for (const QString& line : readTextFile(streams.debugLog->path()).split(u'\n')) {
        if (line.mid(15, field.size()) == field) out << line.mid(15 + field.size());
    }
    return out;
}

QList<TranscriptionRecord> OrchestratorRig::records() const { return awaitFuture(history->all()); }

}  // namespace varnel::test
