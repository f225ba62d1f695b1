/*
 * Ties one on/off row to the preload setting held by the coordinator. The constructor builds the
 * switch and a row with empty texts, then refresh() fills in the texts for the current language
 * and copies the stored setting into the switch. A change by the user goes the other way, straight
 * to the coordinator. With a null coordinator the switch shows off and a change goes nowhere.
 */
#include "screens/settings/LlmPreloadSwitch.h"

#include "core/UncaughtErrors.h"
#include "llm/LlmCoordinator.h"
#include "screens/kit/DsSwitch.h"
#include "screens/kit/KitPainter.h"
#include "screens/settings/SettingsOptionRow.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

LlmPreloadSwitch::LlmPreloadSwitch(std::shared_ptr<LlmCoordinator> llm, QWidget* parent) : QWidget(parent), llm_(std::move(llm)) {
    setObjectName(QStringLiteral("llm-preload-switch"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    switch_ = new DsSwitch(llm_ && llm_->preloadOnStartup(), [this](bool on) {
        if (llm_) UncaughtErrors::detach(llm_->updatePreloadOnStartup(on));
    });
    row_ = new SettingsOptionRow(QString(), QString(), switch_, {}, this);
    column->addWidget(row_);
    refresh();
}

void LlmPreloadSwitch::refresh() {
    row_->setTexts(KitPainter::text(this, QStringLiteral("Load on app startup"), QStringLiteral("Загружать при запуске приложения")),
                   KitPainter::text(this, QStringLiteral("The model will be ready right after startup, without waiting for the first request."),
                                    QStringLiteral("Модель будет готова сразу после старта, без ожидания первого запроса.")));
    // Read back after setTexts(), so the accessible name is in the language just set.
    switch_->setAccessibleName(row_->titleLabel()->text());
    const bool on = llm_ && llm_->preloadOnStartup();
    if (switch_->value() != on) switch_->setValue(on);
}

void LlmPreloadSwitch::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
