#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace varnel {

class UiClock;

// A small spinning ring of an indeterminate wait: a three-quarter arc of the
// given diameter and stroke that turns once a second on the UI clock while
// it is shown.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int diameter, QWidget* parent = nullptr);
    void setClock(UiClock& clock);
    void setColor(const QColor& color);
    void setStroke(double width);
    QSize sizeHint() const override { return {diameter_, diameter_}; }
    // The arc's start in degrees at this moment of the clock.
    double angle() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    UiClock* clock_;
    QColor color_ = Qt::white;
    double stroke_ = 2.0;
    QTimer* frames_;
};

}  // namespace varnel
