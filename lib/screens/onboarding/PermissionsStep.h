#pragma once

#include "screens/onboarding/OnboardingPageContext.h"

#include <QWidget>

class QLabel;

namespace varnel {

class AccessibilityStepCard;
class ControlLifetime;
class FlatTextButton;
class MicrophoneStepCard;
class PrimaryPillButton;

// The permissions page: the title and subtitle, the microphone card and the
// card of what the hotkey and the paste keys need, the hint that the page
// updates itself (the controller polls every 2 s while this step is
// current), and Back / Next at the bottom, Next enabled only with both
// permissions granted, or with the microphone and a hotkey gap that the
// toggle command can stand in for (the hint then says how, and what is lost); Next is the page's keyboard focus, and takes it when
// it becomes pressable. Holds no state of its own: every change notification
// of the controller redraws it from the two statuses and gaps.
class PermissionsStep : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kNoticeMs = 4000;

    explicit PermissionsStep(OnboardingPageContext context, QWidget* parent = nullptr);

    MicrophoneStepCard* microphoneCard() const { return microphone_; }
    AccessibilityStepCard* accessibilityCard() const { return accessibility_; }
    PrimaryPillButton* nextButton() const { return next_; }
    FlatTextButton* backButton() const { return back_; }
    QLabel* hintLabel() const { return hint_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void requestMicrophone();
    void openMicrophoneSettings();
    void requestAccessibility();

    OnboardingPageContext context_;
    ControlLifetime* lifetime_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* hint_;
    // Which way the paste and the hotkey go (InputRoads), when known.
    QLabel* roads_;
    MicrophoneStepCard* microphone_;
    AccessibilityStepCard* accessibility_;
    FlatTextButton* back_;
    PrimaryPillButton* next_;
    QString shownLine_;
    bool wasReady_ = false;
};

}  // namespace varnel
