#pragma once

#include "screens/Timeline.h"
#include "screens/onboarding/OnboardingPageContext.h"
#include "screens/onboarding/SummaryRowData.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace varnel {

class ControlLifetime;
class OnboardingFrameTicker;
class SummaryActions;
class SummaryHeader;
class SummaryRow;

// The last onboarding page: what the earlier steps produced (the system
// check, the dependencies, the speech engine, the language model and the
// model downloads), one row each with its status colour, then Back and
// "Get started" (the frame's next action, which completes the onboarding).
// It only reads the controller and redraws the rows from it on every
// change (printing "[summary-screen] rows: …" when what they say changed). Its 900 ms entrance (header, then the rows one after another)
// runs once, the first time the page comes into view; later redraws leave
// it where it is.
class SummaryStep : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kEntranceMs = 900;

    explicit SummaryStep(OnboardingPageContext context, QWidget* parent = nullptr);
    ~SummaryStep() override;

    // The five rows of the controller's state, in the page's order.
    static QList<SummaryRowData> rowsFor(const OnboardingController& controller, bool russian);

    SummaryHeader* header() const { return header_; }
    const QList<SummaryRow*>& rows() const { return rows_; }
    SummaryActions* actions() const { return actions_; }
    // The entrance timeline's value: 0 until the page was first shown.
    double entranceValue() const { return entrance_.value(); }
    bool isEntranceStarted() const { return entrance_.isStarted(); }
    // How many times the rows were drawn again from the controller.
    int refreshCount() const { return refreshes_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void frame();

    OnboardingPageContext context_;
    ControlLifetime* lifetime_;
    Timeline entrance_;
    OnboardingFrameTicker* ticker_;
    SummaryHeader* header_;
    QVBoxLayout* list_;
    QList<SummaryRow*> rows_;
    SummaryActions* actions_;
    int refreshes_ = 0;
    QString shownLine_;
};

}  // namespace varnel
