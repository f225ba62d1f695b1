/*
 * Puts the sidebar, header and two panes together and keeps them in step with one
 * SettingsScreenState. Sidebar callbacks change the state, its changed signal runs rebuild(), and
 * rebuild() pushes the state into the sidebar and both panes. Choosing a section also starts an
 * animated scroll of the general page, and scrolling feeds back through onScroll() to the
 * highlighted section. Both directions rely on anchors_, the map from section to header that is
 * shared with the general page.
 */
#include "screens/settings/SettingsScreen.h"

#include "core/Errors.h"
#include "llm/LlmCoordinator.h"
#include "runtime/GpuRuntimeController.h"
#include "screens/CubicCurve.h"
#include "screens/UiClock.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PageHeader.h"
#include "screens/settings/AdvancedSettingsTab.h"
#include "screens/settings/ClockTween.h"
#include "screens/settings/SettingsSectionHeader.h"
#include "screens/settings/SettingsSidebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace varnel {

SettingsScreen::SettingsScreen(QWidget* parent)
    : SettingsScreen(SettingsScreenState::Services::fromRegistry(), UiClock::system(), parent) {}

SettingsScreen::SettingsScreen(SettingsScreenState::Services services, UiClock& clock, QWidget* parent)
    : NavigationPage(parent), clock_(clock) {
    setObjectName(QStringLiteral("settings-screen"));
    state_ = new SettingsScreenState(std::move(services), this, this);
    // The general page is handed this map below, so its keys are made first.
    createSectionAnchors();
    // Set before the sidebar is built, so the first view already opens on the advanced tab when
    // that was requested.
    state_->showAdvanced = GpuRuntimeController::revealRequested();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    SettingsSidebar::Callbacks callbacks;
    callbacks.toggleCollapse = [this] { state_->toggleSidebar(); };
    callbacks.selectSection = [this](SettingsSectionId s) { state_->selectSection(s); };
    callbacks.selectAdvanced = [this] { state_->selectAdvanced(); };
    sidebar_ = new SettingsSidebar(state_->sidebarCollapsed, state_->highlightedSection, state_->showAdvanced,
                                   std::move(callbacks), clock_, this);
    row->addWidget(sidebar_);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new PageHeader(KitPainter::text(this, QStringLiteral("Settings"), QStringLiteral("Настройки")), nullptr, this);
    column->addWidget(header_);
    auto* centre = new QHBoxLayout;
    centre->setContentsMargins(0, 0, 0, 0);
    panes_ = new QStackedWidget(this);
    panes_->setObjectName(QStringLiteral("settings-pane"));
    panes_->setMaximumWidth(kPaneMaxWidth);
    general_ = new GeneralSettingsPage(*state_, anchors_, panes_);
    advanced_ = new AdvancedSettingsTab(*state_, clock_, panes_);
    panes_->addWidget(general_);
    panes_->addWidget(advanced_);
    centre->addStretch(0);
    centre->addWidget(panes_, 1);
    centre->addStretch(0);
    column->addLayout(centre, 1);
    row->addLayout(column, 1);

    // The tween writes through the scroll bar, so animated and manual scrolling reach onScroll()
    // alike.
    scroll_ = new ClockTween(clock_, [this](double y) { general_->verticalScrollBar()->setValue(int(std::lround(y))); }, this);
    connect(general_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    connect(state_, &SettingsScreenState::changed, this, [this] { rebuild(); });
    connect(state_, &SettingsScreenState::scrollToSectionRequested, this, [this](SettingsSectionId section) {
        // After the frame that shows the general page again.
        QTimer::singleShot(0, this, [this, section] { scrollToSection(section); });
    });
    // Using this as the context ends the connection with the screen, which matters because the
    // coordinator is shared and may outlive it.
    if (auto llm = state_->services().llm) connect(llm.get(), &LlmCoordinator::changed, this, [this] { rebuild(); });
    connect(this, &NavigationPage::closed, state_, &SettingsScreenState::markClosed);
    // Shows the initial values at once; open() then starts the loads, whose results come back
    // through changed.
    rebuild();
    state_->open();
}

void SettingsScreen::createSectionAnchors() {
    if (anchorsCreated_) throw StateError(QStringLiteral("SettingsScreen: the section anchors are created once"));
    anchorsCreated_ = true;
    // Null stands for a section with no header yet, which revealOffset() reports as no offset.
    for (SettingsSectionId section : enumValues<SettingsSectionId>()) anchors_.emplace(section, nullptr);
}

QWidget* SettingsScreen::pane() const { return panes_->currentWidget(); }

void SettingsScreen::rebuild() {
    sidebar_->setState(state_->sidebarCollapsed, state_->highlightedSection, state_->showAdvanced);
    panes_->setCurrentWidget(state_->showAdvanced ? static_cast<QWidget*>(advanced_) : general_);
    general_->refresh();
    advanced_->refresh();
}

// Measures in the coordinates of the page's content, so the result does not depend on the current
// scroll position.
std::optional<int> SettingsScreen::revealOffset(SettingsSectionId section) const {
    const auto it = anchors_.find(section);
    if (it == anchors_.end() || !it->second || !general_->widget()) return std::nullopt;
    const SettingsSectionHeader* header = it->second;
    if (!header->isVisibleTo(general_->widget())) return std::nullopt;
    return header->mapTo(general_->widget(), QPoint(0, 0)).y();
}

void SettingsScreen::scrollToSection(SettingsSectionId section) {
    if (state_->showAdvanced) return;
    // Pending layout changes are applied first; otherwise the offset could come from old geometry.
    if (general_->widget()) general_->widget()->layout()->activate();
    const std::optional<int> top = revealOffset(section);
    if (!top) return;
    QScrollBar* bar = general_->verticalScrollBar();
    // Leaves 8% of the viewport above the header. With a header at 1000 and a viewport of 600,
    // 1000 - 48 = 952; if the bar's maximum is 800, the target is 800.
    const int target = std::clamp(int(std::lround(*top - kScrollAlignment * general_->viewport()->height())), 0, bar->maximum());
    scroll_->start(bar->value(), target, kScrollMs, CubicCurve::emphasizedEaseOut);
}

void SettingsScreen::onScroll() {
    if (state_->showAdvanced) return;
    // Picks the lowest header that is at most 96 px below the top edge. At scroll 300 the limit is
    // 396, so of headers at 0, 250 and 390 the last wins, and one at 500 is passed over.
    const int limit = general_->verticalScrollBar()->value() + kHighlightLimit;
    std::optional<SettingsSectionId> best;
    int bestOffset = 0;
    for (SettingsSectionId section : enumValues<SettingsSectionId>()) {
        const std::optional<int> offset = revealOffset(section);
        if (!offset || *offset > limit) continue;
        if (!best || *offset >= bestOffset) {
            best = section;
            bestOffset = *offset;
        }
    }
    if (best) state_->highlight(*best);
}

void SettingsScreen::changeEvent(QEvent* event) {
    NavigationPage::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        header_->titleLabel()->setText(KitPainter::text(this, QStringLiteral("Settings"), QStringLiteral("Настройки")));
    }
}

}  // namespace varnel
