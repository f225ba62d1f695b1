#pragma once

#include "core/enums/Enums.h"

#include <QPointer>
#include <QScrollArea>

#include <map>

class QLabel;

namespace varnel {

class AutoSubmitSection;
class FeedbackSection;
class InputDevicePicker;
class MasterPasswordSection;
class MicSensitivitySection;
class PrivacyList;
class SaveMemoryToggle;
class SettingsOptionRow;
class SettingsScreenState;
class SettingsSectionHeader;

// The settings window's default pane: one scrolling column of the fourteen
// sections, each its header (the section's anchor), 12 px, its content and
// 24 px; 40 px after the last. The SECURITY section holds the data
// encryption row and the master-password card.
class GeneralSettingsPage : public QScrollArea {
    Q_OBJECT
public:
    using Anchors = std::map<SettingsSectionId, QPointer<SettingsSectionHeader>>;
    // Puts each section's header into the anchors the map holds.
    GeneralSettingsPage(SettingsScreenState& state, Anchors& anchors, QWidget* parent = nullptr);

    // Redraws from the state.
    void refresh();
    QWidget* sectionBody(SettingsSectionId section) const;
    SettingsOptionRow* encryptionRow() const { return encryptionRow_; }
    QLabel* encryptionIcon() const { return encryptionIcon_; }
    MasterPasswordSection* masterPasswordSection() const { return masterPassword_; }
    InputDevicePicker* inputDevicePicker() const { return inputDevicePicker_; }
    MicSensitivitySection* micSensitivity() const { return micSensitivity_; }
    // LLM MEMORY's switch, HOTKEYS' auto-submit row, PERMISSIONS & ACCESS's
    // privacy list.
    SaveMemoryToggle* saveMemoryToggle() const { return saveMemory_; }
    AutoSubmitSection* autoSubmitSection() const { return autoSubmit_; }
    PrivacyList* privacyList() const { return privacy_; }
    FeedbackSection* feedbackSection() const { return feedback_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildSecurity(QWidget* parent);
    QWidget* buildAudio(QWidget* parent);
    void addMemoryOutputAndPrivacy();
    void retranslate();

    SettingsScreenState& state_;
    Anchors& anchors_;
    std::map<SettingsSectionId, QWidget*> bodies_;
    SettingsOptionRow* encryptionRow_ = nullptr;
    QLabel* encryptionIcon_ = nullptr;
    MasterPasswordSection* masterPassword_ = nullptr;
    InputDevicePicker* inputDevicePicker_ = nullptr;
    MicSensitivitySection* micSensitivity_ = nullptr;
    SaveMemoryToggle* saveMemory_ = nullptr;
    AutoSubmitSection* autoSubmit_ = nullptr;
    PrivacyList* privacy_ = nullptr;
    FeedbackSection* feedback_ = nullptr;
};

}  // namespace varnel
