#pragma once

#include "screens/CubicCurve.h"
#include "screens/Timeline.h"
#include "screens/UiClock.h"

#include <QWidget>
#include <optional>

class QTimer;

namespace varnel {

// The common behaviour of the kit's pressable controls: the hovered state
// (false at creation, redrawn on every change) with its animated progress,
// a pointing-hand cursor and Tab focus while interactive, a focus ring in
// the theme's borderFocus, activation by click, Space and Enter, and the
// label as the accessible name. A control that is not interactive ignores
// clicks and keys and shows the arrow cursor. The frame timer that drives
// the hover animation is a child of the control.
class KitControl : public QWidget {
    Q_OBJECT
public:
    explicit KitControl(QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }
    bool isPressed() const { return pressed_; }
    bool isInteractive() const { return interactive_; }
    // 0 at rest, 1 hovered, animated in between over the hover length.
    double hoverProgress() const;
    // The clock of the animations (the system clock unless a test sets one).
    void setClock(UiClock& clock);
    UiClock& clock() const { return *clock_; }

Q_SIGNALS:
    // A click, Space or Enter while interactive.
    void activated();
    void hoveredChanged(bool hovered);

protected:
    void setInteractive(bool interactive);
    // Hover animation length and curve (linear when none).
    void setHoverAnimation(int ms, std::optional<CubicCurve> curve);
    // Starts a repaint of every frame until the given time of the clock.
    void animateUntil(qint64 endMs);
    // The focus ring around the given shape, when the control has focus
    // from the keyboard.
    void paintFocusRing(QPainter& painter, const QRectF& rect, double radius) const;
    virtual void activate();

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovered(bool hovered);

    UiClock* clock_;
    Timeline hoverTimeline_;
    std::optional<CubicCurve> hoverCurve_;
    double hoverFrom_ = 0;
    double hoverTo_ = 0;
    bool hovered_ = false;
    bool pressed_ = false;
    bool interactive_ = true;
    QTimer* frames_;
    qint64 animateUntilMs_ = 0;
};

}  // namespace varnel
