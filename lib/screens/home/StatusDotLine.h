#pragma once

#include <QColor>
#include <QWidget>

namespace varnel {

// A status line of the GPU memory badge: a 6 px dot, 4 px and the text
// (10 pt), both in the line's colour; the text is the label, " " + detail
// when one is given, ": " and the value. With a tooltip it shows on hover.
// The default colour is green when ok, white at 30 % otherwise.
class StatusDotLine : public QWidget {
    Q_OBJECT
public:
    StatusDotLine(const QString& label, const QString& value, bool ok, const QString& detail = QString(),
                  const QString& tooltip = QString(), QWidget* parent = nullptr);
    // A line with its text and colour given whole (the language-model line).
    StatusDotLine(const QString& text, const QColor& colour, const QString& tooltip, QWidget* parent);

    const QString& text() const { return text_; }
    const QColor& colour() const { return colour_; }
    QSize sizeHint() const override { return {160, 15}; }

    static QColor okColour();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
};

}  // namespace varnel
