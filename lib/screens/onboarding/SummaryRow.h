#pragma once

#include "screens/onboarding/SummaryRowData.h"
#include "screens/onboarding/SummaryRowEntrance.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

class QFont;

namespace varnel {

// One row of the summary page: a rounded dark box with a faint outline in
// the status colour; in one line a tile tinted with that colour holding the
// row's icon, the label (small, grey) above the value (white, grey when
// neutral; two lines at most, the rest cut with an ellipsis), and the
// status's icon at the right. The page moves it in through setEntrance.
class SummaryRow : public QWidget {
    Q_OBJECT
public:
    explicit SummaryRow(SummaryRowData data, QWidget* parent = nullptr);

    // green, amber, red; white at 30 % for neutral.
    static QColor statusColor(ItemStatus status);
    // filled check circle, warning triangle, error circle, outlined minus circle.
    static char32_t statusIcon(ItemStatus status);
    // The value as drawn in the given width: at most two lines, the second
    // cut with an ellipsis when the text goes on.
    static QStringList valueLines(const QString& value, const QFont& font, double width);

    void setData(const SummaryRowData& data);
    const SummaryRowData& data() const { return data_; }
    void setEntrance(SummaryRowEntrance::Values values);
    SummaryRowEntrance::Values entrance() const { return entrance_; }
    QStringList shownValueLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double valueWidth(int width) const;

    SummaryRowData data_;
    SummaryRowEntrance::Values entrance_{1.0, 0.0};
};

}  // namespace varnel
