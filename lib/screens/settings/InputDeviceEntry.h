#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace varnel {

class DeviceLevelBar;

// One entry of the input device dialog: the title, the device's live level
// bar 6 px below it (none for "Default"), a check mark when chosen; a click
// runs the tap.
class InputDeviceEntry : public QWidget {
    Q_OBJECT
public:
    InputDeviceEntry(const QString& title, DeviceLevelBar* bar, bool checked, std::function<void()> onTap,
                     QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    DeviceLevelBar* levelBar() const { return bar_; }
    bool isChecked() const { return checked_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* title_;
    DeviceLevelBar* bar_;
    bool checked_;
    std::function<void()> onTap_;
    bool hovered_ = false;
};

}  // namespace varnel
