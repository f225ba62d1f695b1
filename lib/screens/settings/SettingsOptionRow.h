#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace varnel {

// A settings row: the title, the smaller muted subtitle below it when
// given, and the trailing control at the right end. With a tap action the
// whole row is pressable, with a hover tint in its rounded corners.
class SettingsOptionRow : public QWidget {
    Q_OBJECT
public:
    SettingsOptionRow(const QString& title, const QString& subtitle, QWidget* trailing,
                      std::function<void()> onTap = {}, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    void setTexts(const QString& title, const QString& subtitle);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
    std::function<void()> onTap_;
    bool hovered_ = false;
};

}  // namespace varnel
