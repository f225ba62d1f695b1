#pragma once

#include <QList>
#include <QWidget>

class QLabel;

namespace varnel {

class SettingsSidebarItem;

// A titled group of sidebar entries; the small faint title shows only
// while the sidebar is expanded.
class SettingsSidebarGroup : public QWidget {
    Q_OBJECT
public:
    SettingsSidebarGroup(const QString& title, bool collapsed, const QList<SettingsSidebarItem*>& entries,
                         QWidget* parent = nullptr);
    void setState(const QString& title, bool collapsed);
    QLabel* titleLabel() const { return title_; }
    const QList<SettingsSidebarItem*>& entries() const { return entries_; }

private:
    QLabel* title_;
    QList<SettingsSidebarItem*> entries_;
};

}  // namespace varnel
