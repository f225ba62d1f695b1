#pragma once

#include <QWidget>
#include <functional>

namespace varnel {

class PrimaryPillButton;
class SecondaryPillButton;

// The bottom of the summary page: "Back" (an outlined pill, no icon) at the
// left running the back action, "Get started" (the filled pill with a
// rocket) at the right running the next action; both 48 px high and always
// enabled. "Get started" is the page's keyboard focus.
class SummaryActions : public QWidget {
    Q_OBJECT
public:
    SummaryActions(std::function<void()> onBack, std::function<void()> onStart, QWidget* parent = nullptr);

    SecondaryPillButton* backButton() const { return back_; }
    PrimaryPillButton* startButton() const { return start_; }
    // The texts of the widget's language (on creation and on a switch).
    void applyTexts();

protected:
    void changeEvent(QEvent* event) override;

private:
    SecondaryPillButton* back_;
    PrimaryPillButton* start_;
};

}  // namespace varnel
