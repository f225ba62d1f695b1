#pragma once

#include <QWidget>

class QLabel;

namespace varnel {

class FileProgressWaveform;
class FlatTextButton;
class MediaInfoLine;
class TranscriptionOrchestrator;
class UiClock;
class VisualizerStyleController;

// What the dictation panel shows while a file is transcribed: the file's
// name ("audio file" without one), the phase, its duration and size, the
// tinted waveform of the progress, and, once the progress is above 0, the
// percentage, the elapsed time and the estimated rest ("…" without an
// estimate); "Cancel" ends the run. Follows the orchestrator.
class FileTranscriptionProgressCard : public QWidget {
    Q_OBJECT
public:
    FileTranscriptionProgressCard(TranscriptionOrchestrator& orchestrator, VisualizerStyleController& styles, UiClock& clock,
                                  QWidget* parent = nullptr);

    // The panel shows the card exactly while this holds: a file
    // transcription runs and has a file name.
    static bool appliesTo(const TranscriptionOrchestrator& orchestrator);

    QString nameText() const;
    QString phaseText() const;
    QString percentText() const;   // empty while hidden
    QString elapsedText() const;
    QString remainingText() const;
    bool showsProgressRow() const;
    FlatTextButton* cancelButton() const { return cancel_; }
    FileProgressWaveform* waveform() const { return waveform_; }
    MediaInfoLine* infoLine() const { return info_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    TranscriptionOrchestrator& orchestrator_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* phase_;
    MediaInfoLine* info_;
    FileProgressWaveform* waveform_;
    QWidget* progressBlock_;
    QLabel* percent_;
    QLabel* elapsedIcon_;
    QLabel* elapsed_;
    QLabel* remainingIcon_;
    QLabel* remaining_;
    FlatTextButton* cancel_;
};

}  // namespace varnel
