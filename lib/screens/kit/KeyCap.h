#pragma once

#include <QWidget>

namespace varnel {

// A key-shaped chip (radius 8, padding 10 by 5) with the key's label in the
// monospace face (13 px, 600, spacing 0.5). Active (while a combination is
// recorded): light accent at 15 % with an outline at 40 % and accent text;
// otherwise the surface colour, a hairline outline and white text.
class KeyCap : public QWidget {
    Q_OBJECT
public:
    KeyCap(const QString& label, bool active, QWidget* parent = nullptr);
    void setActive(bool active);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    bool active_;
};

}  // namespace varnel
