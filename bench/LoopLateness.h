#pragma once

// The main loop's worst lateness: a 5 ms precise timer that notes how far
// past its due time each tick ran while a measured piece of work goes on.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace varnel::bench {

struct LoopLateness {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    LoopLateness() {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last - 5);
            last = now;
        });
        timer.setTimerType(Qt::PreciseTimer);
    }
    void start() {
        clock.start();
        last = 0;
        worst = 0;
        timer.start(5);
    }
    void stop() { timer.stop(); }
};

}  // namespace varnel::bench
