#pragma once

#include "core/enums/Enums.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace varnel {

class PermissionActionButton;
class PermissionGapView;
class PermissionStateBadge;
class UiClock;

// One permission on the permissions page: an icon tile with the card's
// number in a small disc at its corner, the title with the state badge at
// its right, the description below (a plain text, or a permission gap with
// its command), and the action button right-aligned under them when there
// is one. Green (#30D158) colours a granted card (icon, badge, a 40 % green
// border), the accent blue (#8AB4F8) a needed one, with a faint white border.
class PermissionStepCard : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString label;
        char32_t icon;
        std::function<void()> onTap;
    };

    PermissionStepCard(int number, char32_t icon, UiClock& clock, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setGranted(bool granted);
    // Either a plain description or a gap's wording.
    void setDescription(const QString& text);
    void setGap(PermissionGap gap);
    void setAction(std::optional<Action> action);

    int number() const { return number_; }
    bool isGranted() const { return granted_; }
    QString title() const;
    // The description as shown (the gap's sentence when a gap is shown).
    QString description() const;
    PermissionStateBadge* badge() const { return badge_; }
    PermissionGapView* gapView() const { return gap_; }
    // The action button, none while the card has no action.
    PermissionActionButton* actionButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF tileRect() const;

    int number_;
    char32_t icon_;
    bool granted_ = false;
    QLabel* title_;
    PermissionStateBadge* badge_;
    QLabel* description_;
    PermissionGapView* gap_;
    PermissionActionButton* action_;
};

}  // namespace varnel
