#pragma once

#include <QFuture>
#include <QVariant>
#include <QWidget>
#include <functional>

namespace varnel {

// The shell of every kit dialog: surface fill, radius 20 with a 1 px white
// 8 % outline, at most the given width and 70 % of the window's height.
class DsDialog : public QWidget {
    Q_OBJECT
public:
    DsDialog(QWidget* child, int maxWidth, QWidget* parent = nullptr);
    int maxWidth() const { return maxWidth_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* child_;
    int maxWidth_;
};

// Closes the dialog it was given to with a value.
using DsDialogClose = std::function<void(const QVariant& result)>;

// Opens a modal dialog over the context's window: a dimmed barrier that a
// click outside the dialog or Escape dismisses, and the built content in a
// DsDialog of the given width. Completes with the value the dialog was
// closed with, or an invalid QVariant when it was dismissed (or the window
// went). Keyboard focus stays inside the dialog while it is open. With
// closeOnOutsideClick off, a click outside does nothing (Escape still
// dismisses).
QFuture<QVariant> showDsDialog(QWidget* context, const std::function<QWidget*(const DsDialogClose& close)>& builder,
                               int maxWidth, bool closeOnOutsideClick = true);

}  // namespace varnel
