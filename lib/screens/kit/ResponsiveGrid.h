#pragma once

#include <QList>
#include <QWidget>

namespace varnel {

// Children in equal columns: from 560 px of width the given column count,
// each child (width - (columns - 1) x 12) / columns wide in rows 12 px
// apart; below that one column, each child at its own width, centred,
// stacked 12 px apart. No children: an empty box of no size.
class ResponsiveGrid : public QWidget {
    Q_OBJECT
public:
    ResponsiveGrid(int columns, const QList<QWidget*>& children, QWidget* parent = nullptr);

    // The column count used at a width.
    int columnsAt(int width) const;
    // Puts a new child in the place of one; the old one is no longer laid
    // out (the caller disposes of it).
    void replaceChild(QWidget* old, QWidget* now);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lays the children out for a width (when apply) and gives the height.
    int arrange(int width, bool apply) const;

    int columns_;
    QList<QWidget*> children_;
};

}  // namespace varnel
