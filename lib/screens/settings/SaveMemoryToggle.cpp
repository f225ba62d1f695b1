/*
 * Shows the coordinator's memory policy as one switch inside a panel. A tap asks the coordinator
 * for a policy, and refresh() reads the policy back, so the coordinator holds the value and the
 * switch mirrors it. The constructor, the coordinator's changed signal and a locale change all
 * lead to refresh().
 */
#include "screens/settings/SaveMemoryToggle.h"

#include "core/AppLog.h"
#include "core/UncaughtErrors.h"
#include "llm/LlmCoordinator.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/DsSwitch.h"
#include "screens/kit/KitPainter.h"
#include "screens/settings/SettingsOptionRow.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

SaveMemoryToggle::SaveMemoryToggle(std::shared_ptr<LlmCoordinator> llm, QWidget* parent) : QWidget(parent), llm_(std::move(llm)) {
    setObjectName(QStringLiteral("save-memory-toggle"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The false is only a start value; refresh() at the end of the constructor sets the real one.
    switch_ = new DsSwitch(false, [this](bool on) {
        AppLog::debugPrint(QStringLiteral("[ui-settings] simple memory toggle: ") + (on ? QStringLiteral("true") : QStringLiteral("false")));
        if (llm_) UncaughtErrors::detach(llm_->updateMemoryPolicy(on ? LlmMemoryPolicy::idleEvict : LlmMemoryPolicy::alwaysLoaded));
    });
    row_ = new SettingsOptionRow(QString(), QString(), switch_);
    DsPanel::Style style;
    style.padding = QMarginsF(4, 4, 4, 4);
    style.radius = 16;
    column->addWidget(new DsPanel(row_, style, this));
    if (llm_) connect(llm_.get(), &LlmCoordinator::changed, this, [this] { refresh(); });
    refresh();
}

void SaveMemoryToggle::refresh() {
    row_->setTexts(KitPainter::text(this, QStringLiteral("Save memory"), QStringLiteral("Экономить память")),
                   KitPainter::text(this, QStringLiteral("Unload the LLM model from memory when it's not in use"),
                                    QStringLiteral("Выгружать LLM-модель из памяти, когда она не используется")));
    switch_->setAccessibleName(row_->titleLabel()->text());
    // Without a coordinator the policy counts as idleEvict, so the switch shows on.
    const bool on = (llm_ ? llm_->memoryPolicy() : LlmMemoryPolicy::idleEvict) != LlmMemoryPolicy::alwaysLoaded;
    // An unchanged value is not set again, as refresh() runs on each notification.
    if (switch_->value() != on) switch_->setValue(on);
}

void SaveMemoryToggle::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
