#pragma once

#include "core/startup/CoTask.h"

#include <QColor>
#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

class QFont;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QPlainTextEdit;
class QWidget;

namespace varnel {

class FeedbackReport;
class ProgressRing;
class SecondaryPillButton;
class UiClock;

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
    // "Review logs" / "Просмотреть логи".
    static SecondaryPillButton* reviewButton(bool russian, std::function<void()> onPressed, const QString& name,
                                             QWidget* parent);
    // The small ring shown beside the send button while sending (hidden).
    static ProgressRing* sendingRing(UiClock& clock, const QString& name, QWidget* parent);
    // A button of the bottom row lined up with the filled one beside it,
    // whose widget has room for its glow above and below the pill.
    static QVBoxLayout* besidePrimary(QWidget* button);
    // The bottom row, aligned right: the dismissing button, the sending ring
    // and the filled send button.
    static QHBoxLayout* actionRow(QWidget* dismiss, QWidget* ring, QWidget* send);
    // The log review of the report being built: from the text edited before
    // when there is one. The text the user accepted, or none (nothing to
    // review, the review cancelled, or the owner gone).
    static CoResult<std::optional<QString>> reviewLogs(QWidget* owner, QFuture<FeedbackReport> building,
                                                       std::optional<QString> edited);
    // "Error: <what>" / "Ошибка: <what>".
    static QString errorText(const QString& what, bool russian);
};

}  // namespace varnel
