#pragma once

#include "screens/NavigationPage.h"
#include "screens/settings/GeneralSettingsPage.h"
#include "screens/settings/SettingsScreenState.h"

class QLabel;
class QStackedWidget;

namespace varnel {

class AdvancedSettingsTab;
class ClockTween;
class PageHeader;
class SettingsSidebar;
class UiClock;

// The settings route: the collapsible sidebar beside a column of the page
// header ("Settings") and the pane, centred and at most 760 px wide: the
// general page, or the advanced tab. It owns the screen state, follows the
// language-model coordinator, scrolls the general page to a chosen section
// and highlights the section in view while it scrolls.
class SettingsScreen : public NavigationPage {
    Q_OBJECT
public:
    // The registry's services on the system clock.
    explicit SettingsScreen(QWidget* parent = nullptr);
    SettingsScreen(SettingsScreenState::Services services, UiClock& clock, QWidget* parent = nullptr);

    SettingsScreenState& state() const { return *state_; }
    SettingsSidebar* sidebar() const { return sidebar_; }
    GeneralSettingsPage* generalPage() const { return general_; }
    AdvancedSettingsTab* advancedTab() const { return advanced_; }
    PageHeader* header() const { return header_; }
    QWidget* pane() const;
    const GeneralSettingsPage::Anchors& sectionAnchors() const { return anchors_; }
    // Creates one anchor per section, in section order; a second call is a
    // programming error (StateError).
    void createSectionAnchors();
    // The scroll offset at which the section's header sits at the top of the
    // general page; none while it has no laid-out box.
    std::optional<int> revealOffset(SettingsSectionId section) const;
    // The highlight rule for the current scroll offset.
    void onScroll();

    static constexpr int kPaneMaxWidth = 760;
    static constexpr qint64 kScrollMs = 320;
    static constexpr double kScrollAlignment = 0.08;
    static constexpr int kHighlightLimit = 96;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void scrollToSection(SettingsSectionId section);

    UiClock& clock_;
    SettingsScreenState* state_;
    SettingsSidebar* sidebar_;
    PageHeader* header_;
    QStackedWidget* panes_;
    GeneralSettingsPage* general_;
    AdvancedSettingsTab* advanced_;
    ClockTween* scroll_;
    GeneralSettingsPage::Anchors anchors_;
    bool anchorsCreated_ = false;
};

}  // namespace varnel
