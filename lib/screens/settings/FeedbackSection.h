#pragma once

#include <QWidget>
#include <functional>

class QLabel;

namespace varnel {

class PrimaryPillButton;

// The FEEDBACK card of the settings: "Help improve the app", its line and
// "Report a bug / feedback", which opens the feedback form through the
// opener the program sets; the button is hidden while none is set.
class FeedbackSection : public QWidget {
    Q_OBJECT
public:
    using FormOpener = std::function<void(QWidget* context)>;

    explicit FeedbackSection(QWidget* parent = nullptr);

    // The seam: what opens the feedback form (empty: none).
    static void setFormOpener(FormOpener opener);
    static bool hasFormOpener();

    PrimaryPillButton* reportButton() const { return report_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    QLabel* title_;
    QLabel* text_;
    PrimaryPillButton* report_;
};

}  // namespace varnel
