#pragma once

#include "core/startup/CoTask.h"
#include "dictation/TranscriptionOrchestrator.h"

#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// The orchestrator's stop and the final text's processing: ends the stream
// (a failing stop keeps the text), gives up at a cancel, takes the newest
// preview when no final came back, applies the term dictionary, formats the
// dictation (the language model in full mode, the floor and the corrector's
// phase 2 otherwise), rescores and processes the other modes, saves the
// record (words the output guard refused over speech as a marked record,
// not pasted) and settles the audio spill. The text is handed to the caller
// (stopTextReady) before the recording's file and the record are written,
// and before the probe's snapshot is computed.
class DictationStop {
public:
    explicit DictationStop(TranscriptionOrchestrator& orchestrator);

    // Does nothing unless recording.
    CoTask run();

private:
    // onlyPreviewSaved: the saved text is the newest preview's, the audio is
    // kept all the same.
    QFuture<void> settleSpill(std::optional<QString> errorBefore, std::optional<qint64> savedBefore, bool onlyPreviewSaved);
    // Awaits the stream controller's stop; its failure is logged and told.
    CoTask awaitStreamStop(QFuture<void> stop);
    CoTask finishDictation();
    CoTask runCorrectorPhase2(int generation, QString floor, QString raw);
    CoTask saveToHistory();
    // The words the output guard refused over speech, marked, with the
    // recording.
    CoTask saveRefusedToHistory();
    // Ends the probe's open session and logs its snapshot.
    void endProbeSession();

    TranscriptionOrchestrator& o_;
    // When the probe's session ended: the stream's last words came in.
    std::optional<qint64> probeEndedAtMs_;
};

}  // namespace varnel
