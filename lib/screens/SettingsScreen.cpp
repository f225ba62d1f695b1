/*
 * Builds a scrolling settings page whose contents depend on which services are available, and
 * keeps it in step with the switch and the locale. The constructor adds the optional blocks to
 * body_ from top to bottom, and setDomainPrompt() later inserts or removes the dictionary editor
 * at a position derived from that order. Null member pointers record which blocks are absent, and
 * the other methods test them. Texts that follow the locale are set in retranslate(), which runs
 * once at the end of construction and again on each locale change.
 */
#include "screens/SettingsScreen.h"

#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "core/settings/SettingsService.h"
#include "screens/editor/TermDictionaryEditor.h"
#include "screens/kit/DsSwitch.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PageHeader.h"
#include "storage/TermDictionary.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/screens/MasterPasswordSection.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel {

namespace {
// Checks for registration before asking for the service, so an absent one becomes a null pointer
// that the constructor can test.
template <typename T>
std::shared_ptr<T> registered() {
    return ServiceLocator::isRegistered<T>() ? ServiceLocator::get<T>() : nullptr;
}
}  // namespace

SettingsScreen::SettingsScreen(QWidget* parent)
    : SettingsScreen(registered<SettingsService>(), registered<TermDictionary>(), parent) {}

SettingsScreen::SettingsScreen(std::shared_ptr<SettingsService> settings, std::shared_ptr<TermDictionary> dictionary,
                               QWidget* parent)
    : NavigationPage(parent), settings_(std::move(settings)), dictionary_(std::move(dictionary)) {
    setObjectName(QStringLiteral("settings-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 24);
    layout->setSpacing(0);
    layout->addWidget(new PageHeader(QStringLiteral("Settings"), nullptr, this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settings-content"));
    // The id selector limits the transparent background to this widget; a bare rule would also
    // reach its children.
    content->setStyleSheet(QStringLiteral("#settings-content { background: transparent; }"));
    body_ = new QVBoxLayout(content);
    body_->setContentsMargins(0, 8, 0, 0);
    body_->setSpacing(0);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    // Both services must be registered for the card to appear. Whether section_ is set also
    // decides where setDomainPrompt() inserts the editor.
    if (ServiceLocator::isRegistered<MasterPasswordService>() && ServiceLocator::isRegistered<MasterPasswordMigrationService>()) {
        section_ = new MasterPasswordSection(content);
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(24, 8, 42, 16);
        holder->addWidget(section_);
        body_->addLayout(holder);
    }
    // The switch needs the settings to store its value and the dictionary to feed the editor, so
    // the row is left out if either is null.
    if (settings_ && dictionary_) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(24, 8, 42, 8);
        switchLabel_ = new QLabel(content);
        switchLabel_->setObjectName(QStringLiteral("domain-prompt-label"));
        switchLabel_->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent;"));
        row->addWidget(switchLabel_, 1);
        const bool on = settings_->domainPromptEnabled();
        switch_ = new DsSwitch(on, [this](bool wanted) { setDomainPrompt(wanted); }, content);
        switch_->setObjectName(QStringLiteral("domain-prompt-switch"));
        row->addWidget(switch_);
        body_->addLayout(row);
        if (on) {
            editor_ = new TermDictionaryEditor(dictionary_, content);
            body_->addWidget(editor_);
        }
    }
    text_ = new QLabel(content);
    text_->setObjectName(QStringLiteral("placeholder-text"));
    text_->setForegroundRole(QPalette::PlaceholderText);
    text_->setWordWrap(true);
    text_->setContentsMargins(24, 16, 42, 0);
    body_->addWidget(text_);
    body_->addStretch(1);
    // This has to come after text_ is created, since retranslate() uses it without a null check.
    retranslate();
}

void SettingsScreen::setDomainPrompt(bool on) {
    // The write isn't awaited: the switch and the editor change at once, before the setting is
    // known to be stored.
    UncaughtErrors::detach(settings_->setDomainPromptEnabled(on));
    switch_->setValue(on);
    if (on && !editor_) {
        editor_ = new TermDictionaryEditor(dictionary_, switch_->parentWidget());
        // The index places the editor directly below the switch row. With the password card the
        // layout holds card 0 and row 1, so the editor goes to 2; without the card the row is 0
        // and the editor goes to 1. A new block added above the row must be counted here too.
        body_->insertWidget(section_ ? 2 : 1, editor_);
    } else if (!on && editor_) {
        // Deletion waits for the event loop, so the editor is hidden to leave the layout right
        // away. Clearing the pointer lets the next switch-on build a new editor.
        editor_->deleteLater();
        editor_->hide();
        editor_ = nullptr;
    }
}

void SettingsScreen::retranslate() {
    // The label and the switch are created together, so testing the label covers both.
    if (switchLabel_) {
        switchLabel_->setText(KitPainter::text(this, QStringLiteral("Domain prompt (dictionary → Whisper)"),
                                               QStringLiteral("Domain prompt (словарь → Whisper)")));
        switch_->setAccessibleName(switchLabel_->text());
    }
    text_->setText(KitPainter::text(this, QStringLiteral("The other settings panes come here."),
                                    QStringLiteral("Остальные разделы настроек появятся здесь.")));
}

void SettingsScreen::changeEvent(QEvent* event) {
    NavigationPage::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel
