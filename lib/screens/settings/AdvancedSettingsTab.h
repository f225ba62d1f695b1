#pragma once

#include <QFuture>
#include <QScrollArea>

namespace varnel {

class ClockTween;
class DsSwitch;
class SettingsOptionRow;
class TermDictionaryEditor;
class GpuSettingsAnchor;
class RecordingModeSection;
class SettingsScreenState;
class UiClock;

// The settings window's advanced pane: one scrolling column, with the
// recording mode cards while the engine is a realtime one and the domain
// prompt switch with the term dictionary under it, that ends with the GPU
// settings anchor.
class AdvancedSettingsTab : public QScrollArea {
    Q_OBJECT
public:
    AdvancedSettingsTab(SettingsScreenState& state, UiClock& clock, QWidget* parent = nullptr);

    // Rebuilds the column from the state.
    void refresh();
    RecordingModeSection* recordingModeSection() const { return recordingMode_; }
    GpuSettingsAnchor* gpuAnchor() const { return gpuAnchor_; }
    DsSwitch* domainPromptSwitch() const { return domainPromptSwitch_; }
    SettingsOptionRow* domainPromptRow() const { return domainPromptRow_; }
    // Shown while the domain prompt is on and the dictionary is known.
    TermDictionaryEditor* termEditor() const { return termEditor_; }
    // Scrolls the widget of the column to the given fraction of the view
    // from the top, over the given time with an ease-out curve.
    QFuture<void> reveal(QWidget* widget, double alignment, qint64 ms);

protected:
    void changeEvent(QEvent* event) override;

private:
    SettingsScreenState& state_;
    UiClock& clock_;
    ClockTween* scroll_;
    QWidget* content_ = nullptr;
    RecordingModeSection* recordingMode_ = nullptr;
    GpuSettingsAnchor* gpuAnchor_ = nullptr;
    DsSwitch* domainPromptSwitch_ = nullptr;
    SettingsOptionRow* domainPromptRow_ = nullptr;
    TermDictionaryEditor* termEditor_ = nullptr;
    QString builtKey_;
};

}  // namespace varnel
