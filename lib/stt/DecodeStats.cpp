/*
 * Keeps a sliding window of recent decode times and works out its percentiles, maximum and mean on
 * request. The total goes on counting after old times leave the window, so it can exceed the
 * number of times summarized.
 */
#include "stt/DecodeStats.h"

#include "core/text/TextFormat.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace varnel {

using namespace Qt::StringLiterals;

void DecodeStats::add(qint64 ms) {
    if (ms < 0) return;
    total_ += 1;
    times_.push_back(ms);
    while (times_.size() > std::size_t(kWindow)) times_.pop_front();
}

DecodeStats::Summary DecodeStats::summary() const {
    Summary s;
    s.n = total_;
    if (times_.empty()) return s;
    std::vector<qint64> sorted(times_.begin(), times_.end());
    std::sort(sorted.begin(), sorted.end());
    const auto n = qint64(sorted.size());
    s.window = int(n);
    s.p50 = sorted[std::size_t(n / 2)];
    // Rounds down to an index: 100 times give 94, the 95th smallest, and 12 give 10, the second
    // largest. A single time gives 0, so it is every figure at once.
    s.p95 = sorted[std::size_t(std::max<qint64>(0, (n * 95 - 95) / 100))];
    s.max = sorted.back();
    s.mean = double(std::accumulate(sorted.begin(), sorted.end(), qint64(0))) / double(n);
    return s;
}

void DecodeStats::reset() {
    times_.clear();
    total_ = 0;
}

QString DecodeStats::Summary::toString() const {
    return u"DecodeStats(n="_s + QString::number(n) + u" window="_s + QString::number(window) + u" p50="_s +
           QString::number(p50) + u"ms p95="_s + QString::number(p95) + u"ms max="_s + QString::number(max) +
           u"ms mean="_s + formatFixed(mean, 1) + u"ms)"_s;
}

}  // namespace varnel
