#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QHBoxLayout;

namespace varnel {

class ClockTween;
class UiClock;

// One side of the home dock: its items in a row 4 px apart, clipped to the
// group's width. Hiding folds it: the maximum width goes 200 → 0 over
// 400 ms on the emphasised ease-out and the opacity 1 → 0 linearly over the
// same time; showing runs both back.
class DockGroup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOpenWidth = 200;
    static constexpr int kFoldMs = 400;

    DockGroup(bool visible, UiClock& clock, QWidget* parent = nullptr);

    void setShown(bool visible);
    bool isShown() const { return visible_; }
    // The animated values as they stand.
    double shownMaxWidth() const;
    double shownOpacity() const;
    bool isFolding() const;
    // Replaces the items (the group takes them over).
    void setItems(const QList<QWidget*>& items);
    QList<QWidget*> items() const;

private:
    UiClock& clock_;
    bool visible_;
    QHBoxLayout* row_;
    QGraphicsOpacityEffect* opacity_;
    ClockTween* width_;
    ClockTween* fade_;
};

}  // namespace varnel
