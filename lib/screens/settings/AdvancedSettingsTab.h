#pragma once

#include "platform/PasteCapabilities.h"

#include <QFuture>
#include <QPointer>
#include <QScrollArea>

class QLabel;
class QLineEdit;
class QPushButton;

namespace varnel {

class CalibrationCard;
class ClockTween;
class DsSwitch;
class LlmMemoryPanel;
class PasteOptionsSection;
class SettingsOptionRow;
class TermDictionaryEditor;
class GpuSettingsAnchor;
class RecordingModeSection;
class SettingsScreenState;
class UiClock;

// The settings window's advanced pane, one scrolling column: the hint for
// advanced users until "Got it"; SPEECH RECOGNITION (the recording mode
// cards while the engine is a realtime one, engine auto-switch, the domain
// prompt with the term dictionary under it); CALIBRATION (the microphone
// calibration card, when the service is known); LLM (rescoring, the manual
// model path, enabled while the language model is); the memory panel; the
// licences slot; OUTPUT (the paste options); the GPU settings anchor last.
// The column is built again when its shape changes (engine kind, recording
// mode, domain prompt, hint, language); the values follow the state, the
// coordinator and the settings service at every refresh.
class AdvancedSettingsTab : public QScrollArea {
    Q_OBJECT
public:
    AdvancedSettingsTab(SettingsScreenState& state, UiClock& clock, QWidget* parent = nullptr);

    // Rebuilds the column when its shape changed, then updates the values.
    void refresh();
    // The paste port's capabilities, read once for the tab's lifetime.
    const PasteCapabilities& pasteCapabilities() const { return capabilities_; }
    QWidget* hint() const { return hint_; }
    QPushButton* hintButton() const { return hintButton_; }
    QWidget* recognitionPanelBody() const { return recognitionBody_; }
    RecordingModeSection* recordingModeSection() const { return recordingMode_; }
    GpuSettingsAnchor* gpuAnchor() const { return gpuAnchor_; }
    CalibrationCard* calibrationCard() const { return calibration_; }
    // The "WER Бенчмарк" tile; none without the benchmark page.
    SettingsOptionRow* benchmarkTile() const { return benchmarkTile_; }
    // Pushes the benchmark page (the tile's tap).
    void openBenchmark();
    DsSwitch* autoSwitch() const { return autoSwitch_; }
    SettingsOptionRow* autoSwitchRow() const { return autoSwitchRow_; }
    DsSwitch* domainPromptSwitch() const { return domainPromptSwitch_; }
    SettingsOptionRow* domainPromptRow() const { return domainPromptRow_; }
    // Shown while the domain prompt is on and the dictionary is known.
    TermDictionaryEditor* termEditor() const { return termEditor_; }
    DsSwitch* rescoringSwitch() const { return rescoringSwitch_; }
    QLineEdit* modelPathField() const { return pathField_; }
    QPushButton* applyButton() const { return applyButton_; }
    QLabel* modelPathError() const { return pathError_; }
    LlmMemoryPanel* memoryPanel() const { return memory_; }
    QWidget* licencesSlot() const { return licences_; }
    PasteOptionsSection* pasteOptions() const { return paste_; }
    // Scrolls the widget of the column to the given fraction of the view
    // from the top, over the given time with an ease-out curve.
    QFuture<void> reveal(QWidget* widget, double alignment, qint64 ms);

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void updateValues();
    QWidget* buildHint(QWidget* parent);
    QWidget* buildLlmPanel(QWidget* parent);
    void applyPath(const QString& text);

    SettingsScreenState& state_;
    UiClock& clock_;
    PasteCapabilities capabilities_;
    ClockTween* scroll_;
    QWidget* content_ = nullptr;
    QWidget* hint_ = nullptr;
    QPushButton* hintButton_ = nullptr;
    QWidget* recognitionBody_ = nullptr;
    RecordingModeSection* recordingMode_ = nullptr;
    GpuSettingsAnchor* gpuAnchor_ = nullptr;
    CalibrationCard* calibration_ = nullptr;
    SettingsOptionRow* benchmarkTile_ = nullptr;
    DsSwitch* autoSwitch_ = nullptr;
    SettingsOptionRow* autoSwitchRow_ = nullptr;
    DsSwitch* domainPromptSwitch_ = nullptr;
    SettingsOptionRow* domainPromptRow_ = nullptr;
    TermDictionaryEditor* termEditor_ = nullptr;
    DsSwitch* rescoringSwitch_ = nullptr;
    QLineEdit* pathField_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QLabel* pathError_ = nullptr;
    LlmMemoryPanel* memory_ = nullptr;
    QWidget* licences_ = nullptr;
    PasteOptionsSection* paste_ = nullptr;
    QString builtKey_;
};

}  // namespace varnel
