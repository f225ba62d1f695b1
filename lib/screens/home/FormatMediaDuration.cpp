/*
 * Turns a number of seconds into clock-style text, or into nothing when the number is missing or
 * not finite.
 */
#include "screens/home/FormatMediaDuration.h"

#include <cmath>

namespace varnel {

std::optional<QString> formatMediaDuration(std::optional<double> seconds, bool estimated) {
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    // Rounded before the split, so 59.6 becomes 60 and then "1:00", not "0:60". Negative lengths
    // count as 0.
    const qint64 total = std::max<qint64>(0, std::llround(*seconds));
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    const qint64 secs = total % 60;
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    QString text = hours > 0 ? QString::number(hours) + u':' + two(minutes) + u':' + two(secs)
                             : QString::number(minutes) + u':' + two(secs);
    return estimated ? QStringLiteral("~") + text : text;
}

}  // namespace varnel
