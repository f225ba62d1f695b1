#pragma once

#include <QColor>
#include <QString>

class QFont;
class QLabel;
class QPlainTextEdit;
class QWidget;

namespace varnel {

// The pieces the report dialogs share: their title and line, the status
// text, the monospace font and the look of their text fields.
class ReportDialogParts {
public:
    static QLabel* title(const QString& text, const QString& name, QWidget* parent);
    static QLabel* line(const QString& text, const QString& name, QWidget* parent);
    // A wrapped, selectable status text in the colour given (hidden while empty).
    static QLabel* status(const QString& name, QWidget* parent);
    static void setStatus(QLabel* label, const QString& text, const QColor& color);
    // DejaVu Sans Mono at the size given.
    static QFont monospace(int pixelSize);
    // An editable plain text field of the dialogs, the given visible lines high.
    static QPlainTextEdit* textField(const QString& hint, int lines, const QString& name, QWidget* parent);
    static QString fieldStyle();
    // "Error: <what>" / "Ошибка: <what>".
    static QString errorText(const QString& what, bool russian);
};

}  // namespace varnel
