/*
 * Shows the auto-submit key as a dropdown row and hands the user's pick to the settings service.
 * The pick handler does not call refresh itself. That runs at construction, on the service's
 * changed signal and on a locale change, and each run sets the texts and choices anew from the
 * stored options.
 */
#include "screens/settings/AutoSubmitSection.h"

#include "core/UncaughtErrors.h"
#include "core/settings/SettingsService.h"
#include "screens/kit/KitPainter.h"
#include "screens/settings/PasteOptionTexts.h"
#include "screens/settings/SettingsDropdownRow.h"

#include <QEvent>
#include <QVBoxLayout>

namespace varnel {

AutoSubmitSection::AutoSubmitSection(std::shared_ptr<SettingsService> settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("auto-submit-section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    row_ = new SettingsDropdownRow(this);
    row_->setObjectName(QStringLiteral("auto-submit-row"));
    column->addWidget(row_);
    // With this as the context object, Qt drops the connection when the section is destroyed, even
    // if the service lives on.
    if (settings_) connect(settings_.get(), &SettingsService::changed, this, [this] { refresh(); });
    refresh();
}

void AutoSubmitSection::refresh() {
    // Without a service the row shows none, and a pick is ignored.
    const AutoSubmitKey current = settings_ ? settings_->pasteOptions().autoSubmitKey : AutoSubmitKey::none;
    const bool ru = KitPainter::isRussian(this);
    QList<std::pair<AutoSubmitKey, QString>> keys;
    for (AutoSubmitKey k : enumValues<AutoSubmitKey>()) keys.append({k, PasteOptionTexts::label(k, ru)});
    row_->setTexts(KitPainter::text(this, QStringLiteral("Auto-submit"), QStringLiteral("Авто-отправка")),
                   KitPainter::text(this, QStringLiteral("Press a key after pasting (e.g. Enter — send a chat message)."),
                                    QStringLiteral("Нажать клавишу после вставки (например, Enter — отправить сообщение в чате).")),
                   PasteOptionTexts::description(current, ru));
    row_->setChoices<AutoSubmitKey>(keys, current, [this](const AutoSubmitKey& k) {
        if (settings_) UncaughtErrors::detach(settings_->setAutoSubmitKey(k));
    });
}

void AutoSubmitSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The texts are chosen for one language inside refresh, so a language switch needs another
    // pass.
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
