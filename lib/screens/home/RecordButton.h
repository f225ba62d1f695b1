#pragma once

#include "screens/kit/KitControl.h"

#include <QColor>
#include <functional>
#include <optional>

class QTimer;

namespace varnel {

// The dock's middle control, a 64 × 64 square (in a 76 px widget, so its
// ring and pulse have room around it): a 56 px disc (grey 30 %
// when disabled, white at rest, red while recording) in a solid ring, with
// a microphone, the stop square or, while busy, a spinner, switched by a
// 300 ms fade-and-scale; 95 % while pressed, 105 % hovered at rest. While
// recording a red ring pulses behind it every 1500 ms: started at once for
// a button created while recording, from its start on each start of a
// recording, and put to 0 and stopped when the recording ends. Busy or
// disabled it is not interactive: taps, Space and Enter do nothing and the
// cursor is the arrow.
class RecordButton : public KitControl {
    Q_OBJECT
public:
    static constexpr int kSide = 76;
    static constexpr int kDisc = 56;
    static constexpr int kPulseMs = 1500;
    static constexpr int kChangeMs = 200;
    static constexpr int kContentMs = 300;

    enum class Content { spinner, microphone, stop };

    RecordButton(bool recording, bool enabled, std::function<void()> onTap, bool busy, UiClock& clock,
                 QWidget* parent = nullptr);

    void setState(bool recording, bool enabled, bool busy);
    bool isRecording() const { return recording_; }
    bool isBusy() const { return busy_; }
    Content content() const;
    bool isPulsing() const { return pulseStartMs_.has_value(); }
    // 0..1 of the running pulse; 0 when it is stopped.
    double pulseValue() const;
    // The colours and sizes the button settles on.
    QColor targetFill() const;
    QColor targetRing() const;
    double targetRingWidth() const;
    double targetScale() const;
    // The same as drawn now (mid-animation: interpolated).
    QColor shownFill() const;
    double shownScale() const;
    void setLabels(const QString& start, const QString& stop);
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Look {
        QColor fill;
        QColor ring;
        double ringWidth = 0;
        double scale = 1;
    };
    Look targetLook() const;
    Look shownLook() const;
    void retarget();
    void followFrames();
    void paintContent(QPainter& p, Content content, const QRectF& disc, double opacity, double scale) const;

    bool recording_;
    bool enabled_;
    bool busy_;
    std::function<void()> onTap_;
    Look from_;
    Look to_;
    qint64 changeStartMs_ = -1000000;
    Content content_;
    Content previousContent_;
    qint64 contentStartMs_ = -1000000;
    std::optional<qint64> pulseStartMs_;
    QString startLabel_;
    QString stopLabel_;
    QTimer* frames_;
};

}  // namespace varnel
