#pragma once

#include "core/enums/Enums.h"

#include <QWidget>
#include <functional>

namespace varnel {

class CaptureSourceSelector;
class DockButton;
class DockGroup;
class DsPanel;
class RecordButton;
class UiClock;

// The pill at the bottom of the home screen (radius 999, padding 8 by 6,
// backdrop blur 30, a black 50 % shadow 24 px down with 48 px blur): the
// left group (Settings, Clear when there is a text, the capture-source
// selector), the record button, and the right group (Copy when there is a
// text, History). Both groups fold away while recording, so only the record
// button remains. setState keeps the controls that stay and adds or drops
// Clear and Copy.
class FloatingDock : public QWidget {
    Q_OBJECT
public:
    struct State {
        bool recording = false;
        bool enabled = true;
        bool busy = false;
        bool canClear = false;
        bool canCopy = false;
        bool hasHistory = true;
        CaptureSource captureSource = CaptureSource::mic;
        bool systemAudioAvailable = false;
        bool showSourceSelector = true;
    };
    struct Actions {
        std::function<void()> onRecord;
        std::function<void()> onSettings;
        std::function<void()> onClear;
        std::function<void()> onCopy;
        std::function<void()> onHistory;
        std::function<void()> onPickFile;
        std::function<void(CaptureSource)> onSourceChanged;
        std::function<void()> onMeeting;
    };

    FloatingDock(State state, Actions actions, UiClock& clock, QWidget* parent = nullptr);

    void setState(const State& state);
    const State& state() const { return state_; }
    DockGroup* leftGroup() const { return left_; }
    DockGroup* rightGroup() const { return right_; }
    RecordButton* recordButton() const { return record_; }
    DockButton* settingsButton() const { return settings_; }
    DockButton* clearButton() const { return clear_; }
    DockButton* copyButton() const { return copy_; }
    DockButton* historyButton() const { return history_; }
    CaptureSourceSelector* sourceSelector() const { return selector_; }
    DsPanel* panel() const { return panel_; }
    // The pill inside the widget (the widget also holds its shadow).
    QRect pillRect() const;
    // The dock's focusable controls, left to right.
    QList<QWidget*> focusOrder() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuildGroups();
    void retranslate();

    State state_;
    Actions actions_;
    UiClock& clock_;
    DsPanel* panel_;
    DockGroup* left_;
    DockGroup* right_;
    RecordButton* record_;
    DockButton* settings_;
    DockButton* clear_ = nullptr;
    DockButton* copy_ = nullptr;
    DockButton* history_ = nullptr;
    CaptureSourceSelector* selector_ = nullptr;
};

}  // namespace varnel
