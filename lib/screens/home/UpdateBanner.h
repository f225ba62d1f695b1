#pragma once

#include "screens/UiClock.h"

#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;

namespace varnel {

class ClockTween;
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
// The card keeps 8 px above and below it. Every change of its height (the
// service offering or withdrawing the release, a phase with other parts)
// runs over 400 ms on the UI clock; the card clips what does not fit yet.
// A banner that was shown when it was made does not slide.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 400;
    static constexpr int kGap = 8;

    explicit UpdateBanner(std::shared_ptr<UpdateCheckService> service, UiClock& clock = UiClock::system(),
                          QWidget* parent = nullptr);

    void rebuild();
    // Shown, or still sliding away: the banner takes room in its column.
    bool isOpen() const { return shown_ || height() > 0; }
    // The height the running (or last) animation ends at: the card and its
    // gaps while the service offers a release, else 0.
    int targetHeight() const { return target_; }
    bool isAnimating() const;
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

Q_SIGNALS:
    // isOpen() changed: the column shows or drops the banner's slot.
    void openChanged(bool open);
    // The height reached its target, at the end of an animation or at once.
    void settled();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The card's full height at the banner's width.
    int cardHeight() const;
    // Aims the height at the card's (or at 0 when hidden), animated or at once.
    void settle(bool animate);
    void applyHeight(int h);
    void placeCard();
    // The height is at its target; `animated`: at the end of a slide.
    void finish(bool animated);

    std::shared_ptr<UpdateCheckService> service_;
    ClockTween* height_;
    QWidget* clip_;
    QWidget* content_;
    bool shown_ = false;
    int target_ = 0;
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
