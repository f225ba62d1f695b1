#pragma once

#include <QWidget>

class QLabel;

namespace varnel {

class HoverIconButton;

// The notice on a meeting record in which much of the speakers' sound
// leaked into the microphone: one row of a headset-off icon, the advice to
// use headphones and a close button, all in the theme's amber, on amber at
// 10 % inside an amber border at 30 %, rounded. Closing hides it for the rest
// of the view's life.
class EchoNoticeBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr char32_t kHeadsetOffIcon = 0xE33A;

    explicit EchoNoticeBanner(QWidget* parent = nullptr);

    // True once the user closed it.
    bool isDismissed() const { return dismissed_; }
    QString text() const;
    HoverIconButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    QColor amber() const;

    QLabel* label_ = nullptr;
    HoverIconButton* close_ = nullptr;
    bool dismissed_ = false;
};

}  // namespace varnel
