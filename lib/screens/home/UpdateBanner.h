#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;

namespace varnel {

class FlatTextButton;
class PrimaryPillButton;
class UpdateCheckService;

// The card of the home screen that offers a newer release and follows the
// in-place update: the title, the state of the update (the running version
// while idle), a bar while downloading (running without a value until the
// size is known), a red line after a failure, else the release notes (200
// characters, then "...", on at most 6 lines). Buttons by phase: "Restart
// now" when ready, none while preparing or downloading, else "Update" (or
// "Download" when the in-app update is off), "Not now" and "Skip this
// version". Rebuilt on every change of the service and of the language.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    UpdateBanner(std::shared_ptr<UpdateCheckService> service, QWidget* parent = nullptr);

    void rebuild();
    // The trimmed notes, cut to 200 characters followed by "..." when longer.
    static QString shortNotes(const QString& notes);

    QString title() const;
    QString status() const;
    QString errorLine() const;  // empty when hidden
    QString notes() const;      // empty when hidden
    QProgressBar* progressBar() const { return bar_; }
    PrimaryPillButton* primaryButton() const { return primary_; }
    FlatTextButton* notNowButton() const { return notNow_; }
    FlatTextButton* skipButton() const { return skip_; }
    PrimaryPillButton* restartButton() const { return restart_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<UpdateCheckService> service_;
    QLabel* title_;
    QLabel* status_;
    QProgressBar* bar_;
    QLabel* error_;
    QLabel* notes_;
    PrimaryPillButton* primary_;
    FlatTextButton* notNow_;
    FlatTextButton* skip_;
    PrimaryPillButton* restart_;
};

}  // namespace varnel
