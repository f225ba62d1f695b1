/*
 * Places child widgets by hand, without a QLayout, in equal columns or in one centred column. The
 * private arrange does all the geometry: with apply false it only measures, for heightForWidth and
 * sizeHint, and with apply true it also moves the children, on a resize or a replacement. Sharing
 * one routine keeps the promised height equal to the one laid out.
 */
#include "screens/kit/ResponsiveGrid.h"

#include <QResizeEvent>

namespace varnel {

namespace {
constexpr int kGridSpacing = 12;
constexpr int kWideFrom = 560;

// A child's height at a width: its height for width, else its size hint,
// else its minimum (a widget without a layout hints no size).
int childHeightAt(const QWidget* c, int width) {
    if (c->hasHeightForWidth()) return c->heightForWidth(width);
    const int hint = c->sizeHint().height();
    // An invalid size hint is -1, so a hint of 0 still counts as a real one.
    return hint >= 0 ? std::max(hint, c->minimumHeight()) : c->minimumHeight();
}

// A child without a width hint takes all the available width; any other takes its hint or minimum,
// whichever is larger, but not more than is available.
int childWidthIn(const QWidget* c, int available) {
    const int hint = c->sizeHint().width();
    if (hint < 0) return available;
    return std::min(available, std::max(hint, c->minimumWidth()));
}
}  // namespace

ResponsiveGrid::ResponsiveGrid(int columns, const QList<QWidget*>& children, QWidget* parent)
    : QWidget(parent), columns_(std::max(1, columns)), children_(children) {
    setObjectName(QStringLiteral("responsive-grid"));
    // The grid becomes the children's parent and so their owner.
    for (QWidget* c : children_) c->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells an enclosing layout that the height depends on the width, so that it asks
    // heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ResponsiveGrid::columnsAt(int width) const { return width >= kWideFrom ? columns_ : 1; }

void ResponsiveGrid::replaceChild(QWidget* old, QWidget* now) {
    const qsizetype i = children_.indexOf(old);
    // An unknown old child or a null new one leaves the grid unchanged.
    if (i < 0 || !now) return;
    children_[i] = now;
    now->setParent(this);
    // The grid's own size may stay the same, so no resize event can be relied on to place the new
    // child.
    arrange(width(), true);
    updateGeometry();
}

int ResponsiveGrid::arrange(int width, bool apply) const {
    if (children_.isEmpty()) return 0;
    const int columns = columnsAt(width);
    int y = 0;
    if (columns > 1) {
        // At 600 px with 2 columns a cell is (600 - 12) / 2 = 294 wide and the second starts at
        // 306. Integer division may leave a few pixels free at the right.
        const int cell = (width - (columns - 1) * kGridSpacing) / columns;
        for (qsizetype row = 0; row * columns < children_.size(); ++row) {
            int rowHeight = 0;
            for (int col = 0; col < columns && row * columns + col < children_.size(); ++col) {
                QWidget* c = children_[row * columns + col];
                const int h = childHeightAt(c, cell);
                // Each child keeps its own height, so shorter ones sit at the top of a row as tall
                // as its tallest.
                if (apply) c->setGeometry(col * (cell + kGridSpacing), y, cell, h);
                rowHeight = std::max(rowHeight, h);
            }
            y += rowHeight + kGridSpacing;
        }
        // Every row added a gap below itself, and the last one is taken off again.
        return y - kGridSpacing;
    }
    for (QWidget* c : children_) {
        const int w = childWidthIn(c, width);
        const int h = childHeightAt(c, w);
        if (apply) c->setGeometry((width - w) / 2, y, w, h);
        y += h + kGridSpacing;
    }
    return y - kGridSpacing;
}

int ResponsiveGrid::heightForWidth(int width) const { return arrange(width, false); }

QSize ResponsiveGrid::sizeHint() const {
    if (children_.isEmpty()) return {0, 0};
    int w = 0;
    // The hint is the widest child's width, with the height measured at that same width.
    for (QWidget* c : children_) w = std::max(w, std::max(c->sizeHint().width(), c->minimumWidth()));
    return {w, arrange(w, false)};
}

QSize ResponsiveGrid::minimumSizeHint() const { return children_.isEmpty() ? QSize(0, 0) : QSize(0, 0); }

void ResponsiveGrid::resizeEvent(QResizeEvent* event) {
    arrange(event->size().width(), true);
    QWidget::resizeEvent(event);
}

}  // namespace varnel
