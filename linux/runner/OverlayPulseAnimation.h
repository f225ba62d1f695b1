#pragma once

#include <QAbstractAnimation>

#include <functional>
#include <optional>

namespace varnel {

// A repeating, auto-reversing linear animation of one value: from `from` to
// `to` in one period, back in the next, forever. It starts `delayMs` after
// it is started and leaves the value alone until then. Driven by Qt's
// animation clock, so a test animation driver moves it.
class OverlayPulseAnimation : public QAbstractAnimation {
    Q_OBJECT
public:
    using Setter = std::function<void(qreal)>;

    OverlayPulseAnimation(qreal from, qreal to, int periodMs, Setter setter, QObject* parent = nullptr);

    void setDelay(int delayMs) { delayMs_ = delayMs; }
    int delay() const { return delayMs_; }
    // The value at a time since the start (the delay included); nothing
    // before the delay has passed.
    std::optional<qreal> valueAt(qint64 msSinceStart) const;

    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int currentTime) override;

private:
    qreal from_;
    qreal to_;
    int periodMs_;
    int delayMs_ = 0;
    Setter setter_;
};

}  // namespace varnel
