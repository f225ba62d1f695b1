#pragma once

#include <QString>
#include <deque>

namespace varnel {

// The long strategy's decode latency telemetry: the last 100 decode times
// and how many there were in all.
class DecodeStats {
public:
    static constexpr int kWindow = 100;

    struct Summary {
        int n = 0;
        int window = 0;
        qint64 p50 = 0;
        qint64 p95 = 0;
        qint64 max = 0;
        double mean = 0;
        // DecodeStats(n=12 window=12 p50=180ms p95=260ms max=270ms mean=190.5ms)
        QString toString() const;
    };

    // Negative times are ignored.
    void add(qint64 ms);
    Summary summary() const;
    void reset();
    int count() const { return total_; }

private:
    std::deque<qint64> times_;
    int total_ = 0;
};

}  // namespace varnel
