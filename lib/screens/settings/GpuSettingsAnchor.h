#pragma once

#include <QFuture>
#include <QWidget>

#include <functional>

namespace varnel {

// The zero-size element at the end of the advanced tab. After its first
// frame, when the GPU hint asked for the GPU settings, it clears the
// request, asks to be scrolled into view and then lets the GPU runtime
// controller check its components.
class GpuSettingsAnchor : public QWidget {
    Q_OBJECT
public:
    // reveal: scrolls the anchor into view; its future ends with the scroll.
    explicit GpuSettingsAnchor(std::function<QFuture<void>(QWidget* anchor)> reveal, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(0, 0); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<QFuture<void>(QWidget*)> reveal_;
    bool framed_ = false;
};

}  // namespace varnel
