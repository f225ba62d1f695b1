#pragma once

#include "screens/onboarding/SummaryRowEntrance.h"

#include <QWidget>

namespace varnel {

// The top of the summary page: a green-tinted disc with a green glow around
// a green check, and beside it "Ready to go" above the grey line asking to
// review the settings. The page moves it in through setEntrance.
class SummaryHeader : public QWidget {
    Q_OBJECT
public:
    explicit SummaryHeader(QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    void setEntrance(SummaryRowEntrance::Values values);
    SummaryRowEntrance::Values entrance() const { return entrance_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    SummaryRowEntrance::Values entrance_{1.0, 0.0};
};

}  // namespace varnel
