#pragma once

#include <QMenu>

namespace varnel {

// The item menu of a history card: a plain menu whose destructive entries
// (added with addDangerAction) show their label in the danger red as well
// as their icon.
class HistoryActionMenu : public QMenu {
    Q_OBJECT
public:
    explicit HistoryActionMenu(QWidget* parent = nullptr);

    QAction* addDangerAction(const QIcon& icon, const QString& text);
    static bool isDanger(const QAction* action);

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

}  // namespace varnel
