#pragma once

#include "storage/security/MigrationMarker.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace varnel {

class MasterPasswordMigrationService;
class ProgressRing;
class SecondaryPillButton;
class UiClock;

// The screen that stops start-up after an interrupted master-password
// migration: what was interrupted (scenario, stage, start), the options, the
// confirmation box and three ways on. "Close app" ends the program;
// "Continue at risk", once the box is ticked, acknowledges the crash (the
// marker goes, the event is audited) and calls onContinue; "Resume
// migration", for a marker of a known scenario, asks that scenario's
// passwords and finishes the move, then calls onResumed. A wrong password
// keeps the screen and the marker. The keyboard starts on the box; Tab
// goes on to Close, Continue and Resume.
class MigrationErrorScreen : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onContinue;  // after the acknowledgement
        std::function<void()> onResumed;   // after a finished resume
        std::function<void()> onClose;     // ends the process (status 1)
    };
    MigrationErrorScreen(MigrationMarkerInfo info, std::shared_ptr<MasterPasswordMigrationService> migration,
                         Actions actions, UiClock& clock, QWidget* parent = nullptr);

    static QString frameTitle() { return QStringLiteral("Varnel — Migration Error"); }
    // True for a marker whose move resume can finish (setup, change, disable).
    static bool canResume(const MigrationMarkerInfo& info);

    void closeApp();
    void continueAtRisk();
    void resumeMigration();

    QLabel* explanation() const { return explanation_; }
    QCheckBox* confirmBox() const { return confirm_; }
    QLabel* confirmLabel() const { return confirmLabel_; }
    SecondaryPillButton* closeButton() const { return close_; }
    SecondaryPillButton* resumeButton() const { return resume_; }
    QPushButton* continueButton() const { return continue_; }
    ProgressRing* continueRing() const { return ring_; }
    bool isBusy() const { return busy_; }
    bool isConfirmed() const { return confirmed_; }
    // The message under the options ("" when none).
    QString errorText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class ResumeError { none, wrongPassword, failed };
    friend struct MigrationErrorResumeFlow;
    void setBusy(bool busy, bool continuing = false);
    void setResumeError(ResumeError error, const QString& message = QString());
    void refresh();
    void retranslate();

    MigrationMarkerInfo info_;
    std::shared_ptr<MasterPasswordMigrationService> migration_;
    Actions actions_;
    UiClock& clock_;
    QLabel* title_;
    QLabel* explanation_;
    QLabel* optionsTitle_;
    QLabel* options_;
    QCheckBox* confirm_;
    QLabel* confirmLabel_;
    SecondaryPillButton* close_;
    SecondaryPillButton* resume_;
    QPushButton* continue_;
    ProgressRing* ring_;
    QLabel* error_;
    bool confirmed_ = false;
    bool busy_ = false;
    bool continuing_ = false;
    ResumeError resumeError_ = ResumeError::none;
    QString resumeMessage_;
};

}  // namespace varnel
