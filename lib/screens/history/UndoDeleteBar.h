#pragma once

#include "screens/history/PendingDeletion.h"

#include <QList>
#include <QWidget>

#include <functional>

class QTimer;

namespace varnel {

class UiClock;

// The undo panel over the bottom of the history page: one row per pending
// deletion, in order, each with a ring that empties over the 5 s window, the
// record's text on one line and "Undo" / "Отменить".
class UndoDeleteBar : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kWindowMs = 5000;
    static constexpr int kRowHeight = 44;

    UndoDeleteBar(const QList<PendingDeletion>* pending, std::function<void(qint64 id)> onUndo, UiClock& clock,
                  QWidget* parent = nullptr);

    // Reads the pending list again (rows added or gone).
    void refresh();
    int rowCount() const;
    // The ring's value of a row: 1 - elapsed / 5 s, within 0..1.
    double ringValue(int row) const;
    // The Undo button's rectangle of a row, in the bar's coordinates.
    QRect undoRect(int row) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const QList<PendingDeletion>* pending_;
    std::function<void(qint64)> onUndo_;
    UiClock* clock_;
    QTimer* frames_;
};

}  // namespace varnel
