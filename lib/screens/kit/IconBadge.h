#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace varnel {

// The shape both badges share: a pill (padding 8 by 3) with a 12 px icon, a
// 3 px gap and a label at 11 px, 600, in the interface language. A subclass
// paints only the pill's fill and outline.
class IconBadge : public QWidget {
    Q_OBJECT
public:
    QString text() const;
    QSize sizeHint() const override;

protected:
    IconBadge(const QString& objectName, const QString& english, const QString& russian, char32_t icon, const QColor& content,
              QWidget* parent);
    virtual void paintPill(QPainter& painter) = 0;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString english_;
    QString russian_;
    char32_t icon_;
    QColor content_;
};

}  // namespace varnel
