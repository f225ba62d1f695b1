#pragma once

#include <QWidget>

namespace varnel {

// A label (13 px, white 30 %, at most two lines with an ellipsis), a 2 px
// gap and a 5 px rounded bar across the width: #3A3A3C track and the accent
// gradient from the left over the value clamped to 0..1.
class ScoreBar : public QWidget {
    Q_OBJECT
public:
    ScoreBar(const QString& label, double value, QWidget* parent = nullptr);
    double fraction() const;
    // The bar's rectangle inside the widget.
    QRectF barRect() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int labelHeight(int width) const;

    QString label_;
    double value_;
};

}  // namespace varnel
