/*
 * Stacks a faint title over a set of ready-made sidebar entries. The group takes the entries as
 * its children and keeps their order, but it does not pass the collapsed state on to them; the
 * sidebar sets each entry itself.
 */
#include "screens/settings/SettingsSidebarGroup.h"

#include "screens/settings/SettingsSidebarItem.h"
#include "screens/theme/TextStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

SettingsSidebarGroup::SettingsSidebarGroup(const QString& title, bool collapsed, const QList<SettingsSidebarItem*>& entries,
                                           QWidget* parent)
    : QWidget(parent), entries_(entries) {
    setObjectName(QStringLiteral("settings-sidebar-group"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("settings-sidebar-group-title"));
    title_->setFont(TextStyle::of(11, 600, Qt::white).font());
    title_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.35); background: transparent; padding: 6px 12px 4px 12px;"));
    column->addWidget(title_);
    for (SettingsSidebarItem* entry : entries_) {
        // The sidebar creates the entries without a parent; from here on they are deleted with the
        // group.
        entry->setParent(this);
        column->addWidget(entry);
    }
    setState(title, collapsed);
}

void SettingsSidebarGroup::setState(const QString& title, bool collapsed) {
    title_->setText(title);
    // A hidden label takes no room in the column, so the entries move up when collapsed.
    title_->setVisible(!collapsed);
}

}  // namespace varnel
