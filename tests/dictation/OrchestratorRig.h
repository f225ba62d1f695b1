#pragma once

// The orchestrator over the stream controller rig (scripted audio worker,
// scripted recognisers in real engine workers), with a real history
// database and term dictionary in the sandbox, the preview controller
// feeding a sink that keeps every preview, and the stand-in probe and cues.
#include "ScriptedFileRunner.h"
#include "StreamControllerTestSupport.h"

#include "benchmark/StreamingQualityProbe.h"
#include "core/settings/PreferencesStore.h"
#include "dictation/OverlayTranscriptPreviewController.h"
#include "dictation/TranscriptPreviewSink.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "audio/SoundService.h"
#include "support/FakeCuePlayer.h"
#include "storage/HistoryRepo.h"
#include "storage/HistoryService.h"
#include "storage/TermDictionary.h"
#include "storage/TermRepo.h"

#include <QList>
#include <memory>
#include <optional>

namespace varnel::test {

// Keeps every preview it is handed.
class KeepingPreviewSink : public TranscriptPreviewSink {
public:
    QFuture<void> updateTranscriptPreview(const OverlayTranscriptPreview& preview) override;
    QList<OverlayTranscriptPreview> previews;
};

// A device port whose system-audio source is chosen by the test.
class SystemSourceDevices : public NoRoutingDevices {
public:
    QFuture<std::optional<QString>> systemAudioSourceId() override;
    std::optional<QString> systemSource;
};

class OrchestratorRig {
public:
    // folder holds the debug log and the recording; the history database and
    // preferences live in the sandbox's user folders.
    explicit OrchestratorRig(const QString& folder, ScriptedWorker::Script audio = {},
                             RecordingStreamController::Timing timing = {}, RigCapture capture = RigCapture::scripted);
    ~OrchestratorRig();

    // A scripted recogniser of the type, attached to the orchestrator.
    std::shared_ptr<IsolateSttEngine> attach(std::shared_ptr<ScriptedSttEngineScript> script,
                                             SttEngineType type = SttEngineType::gigaamRnnt);
    // The messages the recognition debug log holds under the tag, in order.
    QStringList lines(const QString& tag = QStringLiteral("orchestrator")) const;
    bool logged(const QString& line, const QString& tag = QStringLiteral("orchestrator")) const {
        return lines(tag).contains(line);
    }
    // How many change notifications the orchestrator sent.
    int notifications() const { return *notified_; }
    QList<TranscriptionRecord> records() const;

    ControllerRig streams;
    std::shared_ptr<SystemSourceDevices> devices = std::make_shared<SystemSourceDevices>();
    std::shared_ptr<KeepingPreviewSink> sink = std::make_shared<KeepingPreviewSink>();
    std::shared_ptr<OverlayTranscriptPreviewController> preview;
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<HistoryRepo> historyRepo;
    std::shared_ptr<HistoryService> history;
    std::shared_ptr<TermRepo> termRepo;
    std::shared_ptr<TermDictionary> terms;
    std::shared_ptr<StreamingQualityProbe> probe;
    std::shared_ptr<SoundService> sound;
    std::shared_ptr<FakeCuePlayer::Journal> cueJournal;
    // The orchestrator's file transcription runner.
    std::shared_ptr<ScriptedFileRunner> fileRunner = std::make_shared<ScriptedFileRunner>();
    bool meetingBusy = false;
    QList<bool> trayStates;
    std::shared_ptr<TranscriptionOrchestrator> orchestrator;

private:
    std::shared_ptr<int> notified_ = std::make_shared<int>(0);
};

}  // namespace varnel::test
