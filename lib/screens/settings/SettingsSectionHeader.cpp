/*
 * Builds the title widget that stands above a settings section and supplies the section titles in
 * English and Russian. The constructor shows the title it is handed and does not call titleOf()
 * itself, so the caller picks the language, and a later language change is not picked up here.
 */
#include "screens/settings/SettingsSectionHeader.h"

#include "screens/settings/SettingsGroupLabel.h"

#include <QVBoxLayout>

namespace varnel {

SettingsSectionHeader::SettingsSectionHeader(SettingsSectionId section, const QString& title, QWidget* parent)
    : QWidget(parent), section_(section) {
    // The enum name makes the object name distinct per section; the sidebar builds its entries'
    // names from the same enum name.
    setObjectName(QStringLiteral("settings-section-") + enumName(section));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new SettingsGroupLabel(title, this);
    layout->addWidget(label_);
}

QString SettingsSectionHeader::titleOf(SettingsSectionId section, bool russian) {
    using S = SettingsSectionId;
    // There is no default case, so a compiler that checks enum switches can point out a section
    // added without a title. The capitals are typed into the literals; nothing here converts case.
    // A value outside the cases ends at the empty string below.
    switch (section) {
    case S::appearance: return russian ? QStringLiteral("ВНЕШНИЙ ВИД") : QStringLiteral("APPEARANCE");
    case S::overlay: return russian ? QStringLiteral("ИНДИКАТОР ЗАПИСИ") : QStringLiteral("RECORDING INDICATOR");
    case S::language: return russian ? QStringLiteral("ЯЗЫК") : QStringLiteral("LANGUAGE");
    case S::audio: return russian ? QStringLiteral("АУДИО") : QStringLiteral("AUDIO");
    case S::recognition: return russian ? QStringLiteral("РАСПОЗНАВАНИЕ РЕЧИ") : QStringLiteral("SPEECH RECOGNITION");
    case S::llmModel: return russian ? QStringLiteral("LLM МОДЕЛЬ") : QStringLiteral("LLM MODEL");
    case S::llmProcessing: return russian ? QStringLiteral("LLM ОБРАБОТКА") : QStringLiteral("LLM PROCESSING");
    case S::llmMemory: return russian ? QStringLiteral("ПАМЯТЬ LLM") : QStringLiteral("LLM MEMORY");
    case S::hotkeys: return russian ? QStringLiteral("ХОТКЕИ") : QStringLiteral("HOTKEYS");
    case S::security: return russian ? QStringLiteral("БЕЗОПАСНОСТЬ") : QStringLiteral("SECURITY");
    case S::permissions: return russian ? QStringLiteral("РАЗРЕШЕНИЯ И ДОСТУП") : QStringLiteral("PERMISSIONS & ACCESS");
    case S::feedback: return russian ? QStringLiteral("ОБРАТНАЯ СВЯЗЬ") : QStringLiteral("FEEDBACK");
    case S::updates: return russian ? QStringLiteral("ОБНОВЛЕНИЯ") : QStringLiteral("UPDATES");
    case S::about: return russian ? QStringLiteral("О ПРИЛОЖЕНИИ") : QStringLiteral("ABOUT");
    }
    return QString();
}

}  // namespace varnel
