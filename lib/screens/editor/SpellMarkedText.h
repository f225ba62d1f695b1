#pragma once

#include "storage/SpellError.h"

#include <QList>
#include <QTextEdit>
#include <functional>
#include <optional>

class QMenu;

namespace varnel {

// The result text at rest: read-only, selectable rich text (white, 36 px,
// weight 200, letter spacing -0.5, line height 1.35) in which every word
// the spell check flagged carries a red wave underline (#FF453A at 60 %).
// A press on a marked word reports that error with the press's position on
// the screen; any other click that selects nothing is a tap. An error that
// runs past the text's end or overlaps an earlier mark is not drawn. The
// menu key or Shift+F10 with the caret inside a marked word reports it at
// the caret; keyboard focus from Tab is reported too. Its context menu is
// the usual one plus "Add to dictionary" for a selection that is not blank.
class SpellMarkedText : public QTextEdit {
    Q_OBJECT
public:
    explicit SpellMarkedText(QWidget* parent = nullptr);

    void setContent(const QString& text, const QList<SpellError>& errors);
    QString text() const { return text_; }
    // The errors drawn, by offset.
    const QList<SpellError>& marks() const { return marks_; }
    // The rectangle a drawn mark covers, in this widget's coordinates.
    QRect markRect(const SpellError& mark) const;
    std::optional<SpellError> markAt(const QPoint& widgetPos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static QFont textFont();

Q_SIGNALS:
    void errorTapped(const QPoint& globalPos, const varnel::SpellError& error);
    void tapped();
    void focusedFromKeyboard();
    void addToDictionaryRequested(const QString& selection);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void openKeyboardMenu();
    void fitHeight();

    QString text_;
    QList<SpellError> marks_;
    std::optional<QPoint> pressAt_;
};

// The context menu of the result text: the widget's usual items and, when
// the selection trimmed is not blank, "Add to dictionary" / "В словарь".
// Opens at the given screen position and deletes itself when closed.
void showResultContextMenu(QWidget* owner, QMenu* standard, const QString& selection, const QPoint& globalPos,
                           const std::function<void(const QString&)>& onAddToDictionary);

}  // namespace varnel
