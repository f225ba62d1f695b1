#pragma once

#include <QWidget>

namespace varnel {

// A pill in the accent gradient (padding 8 by 3): a white 12 px star, a
// 3 px gap and "Recommended" / "Рекомендуем" at 11 px, 600, white.
class RecommendedBadge : public QWidget {
    Q_OBJECT
public:
    explicit RecommendedBadge(QWidget* parent = nullptr);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

}  // namespace varnel
