#pragma once

#include "screens/UiClock.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QFrame;

namespace varnel {

class SecondaryPillButton;

// The message bar at the bottom of the main window (one per application
// frame): one message at a time, a new one replacing the shown one. A
// message lasts its duration on the UI clock; one with an action label
// ("OK") stays until that action (or dismiss) closes it.
class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    // The durations of the window's short messages.
    static constexpr qint64 kConfirmationMs = 1000;  // "Copied", "Saved"
    static constexpr qint64 kNoticeMs = 2000;        // notices, export results
    static constexpr qint64 kErrorMs = 3000;
    static constexpr qint64 kFolderErrorMs = 4000;   // a folder that cannot be opened

    // Places itself at the bottom of the parent and follows its size.
    SnackBarHost(UiClock& clock, QWidget* parent);

    void showMessage(const QString& text, qint64 durationMs = kNoticeMs);
    // A failure: the same bar on a red background.
    void showFailure(const QString& text, qint64 durationMs);
    bool isFailureShown() const { return isVisible() && failure_; }
    // A message that stays until its action is pressed.
    void showUntilClosed(const QString& text, const QString& actionLabel);
    void dismiss();

    bool isShowing() const;
    QString currentText() const;
    // When the shown message appeared, on the UI clock.
    qint64 shownAtMs() const { return shownAtMs_; }
    QWidget* actionButton() const;

    // While the widget shows (a floating dock at the bottom of a page), the
    // bar stands above it instead of over it.
    void keepClearOf(QWidget* obstacle);

    // The host of the frame the widget is in, or none.
    static SnackBarHost* of(QWidget* widget);

Q_SIGNALS:
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void present(const QString& text, const QString& actionLabel);
    void place();

    UiClock* clock_;
    QFrame* bar_;
    QLabel* text_;
    QPointer<QWidget> action_;
    QList<QPointer<QWidget>> obstacles_;
    quint64 generation_ = 0;
    qint64 shownAtMs_ = 0;
    bool failure_ = false;
};

}  // namespace varnel
