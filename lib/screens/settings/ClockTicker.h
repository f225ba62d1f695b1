#pragma once

#include <QObject>

#include <functional>

namespace varnel {

class UiClock;

// A periodic callback on a UI clock: every `intervalMs` after start() the
// tick runs, until stop() or the ticker's end. Starting a running ticker
// changes nothing.
class ClockTicker : public QObject {
    Q_OBJECT
public:
    ClockTicker(UiClock& clock, qint64 intervalMs, std::function<void()> tick, QObject* parent);

    void start();
    void stop();
    bool isActive() const { return active_; }
    void setClock(UiClock& clock) { clock_ = &clock; }

private:
    void schedule();

    UiClock* clock_;
    qint64 intervalMs_;
    std::function<void()> tick_;
    bool active_ = false;
    quint64 generation_ = 0;
};

}  // namespace varnel
