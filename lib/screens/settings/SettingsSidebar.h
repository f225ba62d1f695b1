#pragma once

#include "core/enums/Enums.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace varnel {

class ClockTween;
class SettingsSidebarGroup;
class SettingsSidebarItem;
class SidebarCollapseButton;
class UiClock;

// The settings window's sidebar: the collapse button (with the title when
// expanded) over the groups General, AI and Service. It draws what it is
// given (collapsed, the highlighted section, the advanced entry) and calls
// back; its width animates between 286 and 96 px over 400 ms.
class SettingsSidebar : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> toggleCollapse;
        std::function<void(SettingsSectionId)> selectSection;
        std::function<void()> selectAdvanced;
    };
    SettingsSidebar(bool collapsed, std::optional<SettingsSectionId> highlighted, bool advancedSelected, Callbacks callbacks,
                    UiClock& clock, QWidget* parent = nullptr);

    void setState(bool collapsed, std::optional<SettingsSectionId> highlighted, bool advancedSelected);
    // Texts follow the interface language.
    void retranslate();

    SidebarCollapseButton* collapseButton() const { return collapse_; }
    QLabel* titleLabel() const { return title_; }
    SettingsSidebarItem* sectionEntry(SettingsSectionId section) const;
    SettingsSidebarItem* advancedEntry() const { return advanced_; }
    const QList<SettingsSidebarGroup*>& groups() const { return groups_; }
    QList<SettingsSidebarItem*> entries() const;
    bool isCollapsed() const { return collapsed_; }
    // The width the animation is heading to.
    int targetWidth() const;

    static constexpr int kExpandedWidth = 286;
    static constexpr int kCollapsedWidth = 96;
    static constexpr qint64 kWidthAnimationMs = 400;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString entryLabel(int index) const;

    bool collapsed_;
    std::optional<SettingsSectionId> highlighted_;
    bool advancedSelected_;
    Callbacks callbacks_;
    SidebarCollapseButton* collapse_;
    QLabel* title_;
    QList<SettingsSidebarGroup*> groups_;
    QList<SettingsSidebarItem*> sectionEntries_;  // in section order
    SettingsSidebarItem* advanced_ = nullptr;
    ClockTween* width_;
};

}  // namespace varnel
