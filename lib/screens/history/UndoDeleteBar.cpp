/*
 * Draws one row per pending deletion, each with a countdown ring and an undo button, over a list
 * that it reads through a pointer and does not own, so the list must outlive the bar. Row
 * positions are worked out from the row index on demand. Painting, clicks and the cursor shape
 * share undoRect(), which keeps the drawn button and its click area the same. While the bar is
 * visible a timer repaints it so that the rings move. The list's owner has to call refresh() after
 * adding or removing rows, and an undo click just reports the entry's id.
 */
#include "screens/history/UndoDeleteBar.h"

#include "screens/UiClock.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/theme/TextStyle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace varnel {

namespace {
constexpr int kUndoPad = 14;
}

UndoDeleteBar::UndoDeleteBar(const QList<PendingDeletion>* pending, std::function<void(qint64)> onUndo, UiClock& clock,
                             QWidget* parent)
    : QWidget(parent), pending_(pending), onUndo_(std::move(onUndo)), clock_(&clock), frames_(new QTimer(this)) {
    setObjectName(QStringLiteral("undo-delete-bar"));
    setMouseTracking(true);
    // About 30 repaints a second (1000 / 33). The timer is not started here but in showEvent(), so
    // a hidden bar draws no frames.
    frames_->setInterval(33);
    connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

int UndoDeleteBar::rowCount() const { return pending_ ? static_cast<int>(pending_->size()) : 0; }

// Two rows give 2 * 44 + 12 = 100 px. An empty list still leaves the 12 px of padding.
QSize UndoDeleteBar::sizeHint() const { return {680, rowCount() * kRowHeight + 2 * 6}; }

void UndoDeleteBar::refresh() {
    // The height depends on the number of rows, so the layout has to ask for sizeHint() again; a
    // repaint alone would keep the old size.
    updateGeometry();
    update();
}

double UndoDeleteBar::ringValue(int row) const {
    // This also covers a null list, for which rowCount() is 0.
    if (row < 0 || row >= rowCount()) return 0;
    // An entry deleted at 10000 ms and read at 12000 ms gives p = 0.4 and a ring of 0.6. The clamp
    // keeps an expired entry at 0 and one stamped ahead of the clock at 1.
    const double p = double(clock_->nowMs() - (*pending_)[row].deletedAtMs) / double(kWindowMs);
    return 1.0 - std::clamp(p, 0.0, 1.0);
}

QRect UndoDeleteBar::undoRect(int row) const {
    const bool ru = KitPainter::isRussian(this);
    const TextStyle style = TextStyle::of(13, 600, kit::lightAccent());
    // The width follows the translated label, rounded up so that it isn't cut, plus 10 px on
    // either side.
    const int w = static_cast<int>(std::ceil(KitPainter::textSize(ru ? QStringLiteral("Отменить") : QStringLiteral("Undo"), style).width())) + 20;
    const int top = 6 + row * kRowHeight;
    return QRect(width() - kUndoPad - w, top + (kRowHeight - 28) / 2, w, 28);
}

void UndoDeleteBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    KitPainter::drawShadow(p, panel, 14, BoxShadow{QColor(0, 0, 0, 110), QPointF(0, 6), 24});
    p.setBrush(kit::rgb(0x1C1C1E, 0.97));
    p.setPen(QPen(kit::white(0.10), 1));
    p.drawRoundedRect(panel, 14, 14);
    const bool ru = KitPainter::isRussian(this);
    for (int row = 0; row < rowCount(); ++row) {
        const PendingDeletion& entry = (*pending_)[row];
        const int top = 6 + row * kRowHeight;
        if (row > 0) {
            p.setPen(QPen(kit::white(0.06), 1));
            p.drawLine(QPointF(kUndoPad, top + 0.5), QPointF(width() - kUndoPad, top + 0.5));
        }
        // The countdown ring.
        const QRectF ring(kUndoPad + 1.25, top + (kRowHeight - 20) / 2.0 + 1.25, 17.5, 17.5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kit::withAlpha(kit::lightAccent(), 0.18), 2.5));
        p.drawEllipse(ring);
        QPen arc(kit::lightAccent(), 2.5);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // Qt counts arcs in sixteenths of a degree from three o'clock, counter-clockwise. 90 * 16
        // therefore starts at the top, and a ring of 0.6 spans 3456 units, or 216 degrees.
        p.drawArc(ring, 90 * 16, static_cast<int>(std::lround(ringValue(row) * 360 * 16)));
        // The text and the button.
        const QRect undo = undoRect(row);
        const QRectF textBox(kUndoPad + 20 + 12, top, undo.left() - 8 - (kUndoPad + 20 + 12), kRowHeight);
        const TextStyle textStyle = TextStyle::of(13, 400, kit::secondaryText());
        QFontMetricsF metrics(textStyle.font());
        QString text = entry.record.processedText.value_or(entry.record.text);
        // A line break would push the text out of its single line.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        KitPainter::drawText(p, textBox, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, textBox.width()),
                             textStyle);
        // The pointer is read at paint time, so the highlight stays right when rows shift under a
        // mouse that isn't moving.
        const bool hover = undo.contains(mapFromGlobal(QCursor::pos()));
        if (hover) {
            p.setPen(Qt::NoPen);
            p.setBrush(kit::withAlpha(kit::lightAccent(), 0.12));
            p.drawRoundedRect(undo, 8, 8);
        }
        KitPainter::drawText(p, undo, Qt::AlignCenter, ru ? QStringLiteral("Отменить") : QStringLiteral("Undo"),
                             TextStyle::of(13, 600, kit::lightAccent()));
    }
}

void UndoDeleteBar::mousePressEvent(QMouseEvent* event) {
    for (int row = 0; row < rowCount(); ++row) {
        if (undoRect(row).contains(event->position().toPoint())) {
            // The id is copied out and the loop is left right after the call, because the callback
            // may remove this entry from the list.
            const qint64 id = (*pending_)[row].id;
            if (onUndo_) onUndo_(id);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void UndoDeleteBar::mouseMoveEvent(QMouseEvent* event) {
    bool over = false;
    for (int row = 0; row < rowCount(); ++row) over = over || undoRect(row).contains(event->position().toPoint());
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void UndoDeleteBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    frames_->start();
}

void UndoDeleteBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_->stop();
}

}  // namespace varnel
