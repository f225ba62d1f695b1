#pragma once

#include "core/enums/Enums.h"

#include <QColor>
#include <QWidget>

class QLabel;

namespace varnel {

class ControlLifetime;
class FlatTextButton;
class UiClock;

// A permission gap as the user reads it: its sentence (PermissionGapText)
// and, when the gap has one, the command in monospace beside a "Copy"
// button that puts exactly that command on the clipboard and reads
// "Copied" for 2 s of the UI clock. Follows the widget's language.
class PermissionGapView : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kCopiedMs = 2000;

    PermissionGapView(UiClock& clock, QWidget* parent = nullptr);

    void setGap(PermissionGap gap);
    PermissionGap gap() const { return gap_; }
    void setTextColor(const QColor& color);

    QString text() const;
    // The command shown, empty when none.
    QString command() const;
    FlatTextButton* copyButton() const { return copy_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void copyCommand();
    void applyTexts();

    UiClock* clock_;
    ControlLifetime* lifetime_;
    PermissionGap gap_ = PermissionGap::none;
    QColor color_;
    QLabel* text_;
    QWidget* commandRow_;
    QLabel* command_;
    FlatTextButton* copy_;
    bool copied_ = false;
    quint64 copyGeneration_ = 0;
};

}  // namespace varnel
