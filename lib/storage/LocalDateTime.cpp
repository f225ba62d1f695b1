/*
 * Converts between microseconds since the epoch, QDateTime, ISO text and the stored pair of local
 * date and microseconds of that day. QDateTime does the time zone work in whole milliseconds, so
 * the remainder below a millisecond is split off before and added back after. ISO text with a zone
 * becomes an instant and goes through fromMicrosSinceEpoch; text without one is taken as local
 * already.
 */
#include "storage/LocalDateTime.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>

namespace varnel {

LocalDateTime LocalDateTime::now() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return fromMicrosSinceEpoch(micros);
}

LocalDateTime LocalDateTime::fromDateTime(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    return LocalDateTime(local.date(), local.time().msecsSinceStartOfDay() * 1000LL);
}

LocalDateTime LocalDateTime::fromMicrosSinceEpoch(qint64 micros) {
    qint64 ms = micros / 1000;
    qint64 rest = micros % 1000;
    // Division truncates toward zero, so an instant before the epoch leaves a negative remainder;
    // borrowing a millisecond brings it into 0..999. For -1, ms 0 and rest -1 become -1 and 999.
    if (rest < 0) {
        rest += 1000;
        ms -= 1;
    }
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return LocalDateTime(local.date(), local.time().msecsSinceStartOfDay() * 1000LL + rest);
}

std::optional<LocalDateTime> LocalDateTime::fromIso(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?(Z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks digits alone; this rejects days such as 2026-02-30.
    if (!date.isValid()) return std::nullopt;
    const int h = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int mi = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int s = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    // Padded to six digits, the fraction counts microseconds: "5" becomes 500000, and an absent
    // one 0.
    QString fraction = m.captured(7).left(6);
    while (fraction.size() < 6) fraction += QLatin1Char('0');
    const qint64 micros = ((h * 60LL + mi) * 60LL + s) * 1000000LL + fraction.toLongLong();
    LocalDateTime value(date, micros);
    const QString zone = m.captured(8);
    if (zone.isEmpty()) return value;
    // A zone: the same instant in local time.
    qint64 offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
        // Without the colon, "+05:30" and "+0530" parse alike; "+05" leaves the minutes 0.
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int hh = digits.mid(1, 2).toInt();
        const int mm = digits.size() > 3 ? digits.mid(3, 2).toInt() : 0;
        offsetSeconds = (hh * 3600LL + mm * 60LL) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    const QDateTime utcMidnight(date, QTime(0, 0), Qt::UTC);
    // Local time is UTC plus the offset, hence the subtraction: 01:00+03:00 is 22:00 UTC the day
    // before.
    const qint64 epochMicros = utcMidnight.toMSecsSinceEpoch() * 1000LL + micros - offsetSeconds * 1000000LL;
    return fromMicrosSinceEpoch(epochMicros);
}

QString LocalDateTime::toIso() const {
    const qint64 totalMs = micros_ / 1000;
    const int us = static_cast<int>(micros_ % 1000);
    const QTime t = QTime::fromMSecsSinceStartOfDay(static_cast<int>(totalMs));
    QString out = date_.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') + t.toString(QStringLiteral("HH:mm:ss.zzz"));
    // These digits extend the milliseconds already written, so 7 must be padded to "007".
    if (us != 0) out += QStringLiteral("%1").arg(us, 3, 10, QLatin1Char('0'));
    return out;
}

QDateTime LocalDateTime::toDateTime() const {
    return QDateTime(date_, QTime::fromMSecsSinceStartOfDay(static_cast<int>(micros_ / 1000)));
}

qint64 LocalDateTime::toMicrosSinceEpoch() const {
    return toDateTime().toMSecsSinceEpoch() * 1000LL + micros_ % 1000;
}

}  // namespace varnel
