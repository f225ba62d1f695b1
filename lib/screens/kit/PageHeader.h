#pragma once

#include <QWidget>

class QLabel;

namespace varnel {

// The top row of a pushed page, 24 px in from the sides and 16 from top and
// bottom: the back button (a blurred panel with a white chevron) that
// closes the current page, the title centred across the row (17 px, 600,
// white) and an optional trailing control at the right.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    PageHeader(const QString& title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QWidget* backButton() const { return back_; }
    QLabel* titleLabel() const { return title_; }

private:
    QWidget* back_;
    QLabel* title_;
};

}  // namespace varnel
