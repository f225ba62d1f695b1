#pragma once

#include "core/enums/Enums.h"

#include <QWidget>

namespace varnel {

class SettingsGroupLabel;

// A section's header on the general page: its upper-case title as a group
// label. It is the section's anchor: the sidebar scrolls to it.
class SettingsSectionHeader : public QWidget {
    Q_OBJECT
public:
    SettingsSectionHeader(SettingsSectionId section, const QString& title, QWidget* parent = nullptr);
    SettingsSectionId section() const { return section_; }
    SettingsGroupLabel* label() const { return label_; }
    // The section's title in both languages.
    static QString titleOf(SettingsSectionId section, bool russian);

private:
    SettingsSectionId section_;
    SettingsGroupLabel* label_;
};

}  // namespace varnel
