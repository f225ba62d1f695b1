#pragma once

#include "screens/NavigationPage.h"

#include <memory>

class QLabel;
class QVBoxLayout;

namespace varnel {

class DsSwitch;
class MasterPasswordSection;
class SettingsService;
class TermDictionary;
class TermDictionaryEditor;

// The Settings screen. Until its panes are built it holds the master
// password's card (when both of its services are registered), the
// domain-prompt switch ("stt.domain_prompt_enabled") with the term dictionary editor
// below it while the switch is on. Without the settings service or the
// dictionary in the registry it shows only its header and a line of text.
class SettingsScreen : public NavigationPage {
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget* parent = nullptr);
    SettingsScreen(std::shared_ptr<SettingsService> settings, std::shared_ptr<TermDictionary> dictionary,
                   QWidget* parent = nullptr);

    DsSwitch* domainPromptSwitch() const { return switch_; }
    TermDictionaryEditor* termEditor() const { return editor_; }
    MasterPasswordSection* masterPasswordSection() const { return section_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void setDomainPrompt(bool on);
    void retranslate();

    std::shared_ptr<SettingsService> settings_;
    std::shared_ptr<TermDictionary> dictionary_;
    DsSwitch* switch_ = nullptr;
    QLabel* switchLabel_ = nullptr;
    QLabel* text_ = nullptr;
    TermDictionaryEditor* editor_ = nullptr;
    MasterPasswordSection* section_ = nullptr;
    QVBoxLayout* body_ = nullptr;
};

}  // namespace varnel
