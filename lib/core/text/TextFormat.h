#pragma once

// Shared rules for the one-line text forms of value and exception classes
// (log lines, error texts, feedback reports):
//   formatFixed(v, n)     fixed point, exactly n decimals, halves upward (toward +inf),
//                         decided on the exact binary value: 0.125 -> "0.13",
//                         2.675 -> "2.67" (it is 2.67499...), -0.125 -> "-0.12"; n = 0 has no point
//   formatReal(v)         shortest round-trip form with at least one decimal ("2.5", "4.0")
//   formatDuration(us)    H:MM:SS.ffffff ("0:00:02.500000")
//   formatPointInTime(t)  yyyy-MM-dd HH:mm:ss.zzz[uuu][Z] ("2025-03-01 14:05:09.120")
//   formatList(items)     "[a, b]"
//   bytesToMb(bytes)      bytes / 1024 / 1024, to be written with formatFixed
//   wholeMs(d)            whole milliseconds of a duration
//   boolText(b)           "true"/"false"
//   cutText(text, n)      the first n characters, and "..." when the text is longer
//   textOf(v)             the default form of a field value: text as is, integers in decimal,
//                         booleans "true"/"false", absent optionals "null", reals by
//                         formatReal, enumeration values as their text form, objects through
//                         their toString()
//
// Not-a-number and infinities are written "NaN", "Infinity", "-Infinity" by both
// real formats. A fixed-point result that rounds to zero carries no minus sign.

#include "core/enums/EnumSupport.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <concepts>
#include <optional>
#include <type_traits>

namespace varnel {

QString formatFixed(double value, int decimals);
QString formatReal(double value);

QString formatDuration(qint64 microseconds);
template <typename Rep, typename Period>
QString formatDuration(std::chrono::duration<Rep, Period> d) {
    return formatDuration(static_cast<qint64>(
        std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
}

// Millisecond precision of QDateTime; "Z" when the time is in UTC. An invalid
// time is written "null".
QString formatPointInTime(const QDateTime& time);
// Microseconds since the epoch, shown in UTC (with "Z") or in local time; the
// three microsecond digits follow the milliseconds only when they are not zero.
QString formatPointInTime(qint64 microsSinceEpoch, bool utc);

QString formatList(const QStringList& items);
template <typename Range, typename ToText>
QString formatList(const Range& items, ToText toText) {
    QStringList texts;
    for (const auto& item : items) texts << toText(item);
    return formatList(texts);
}

double bytesToMb(qint64 bytes);
// Whole milliseconds of a duration (rounded toward zero), for log lines.
inline qint64 wholeMs(std::chrono::microseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// "true" or "false".
inline QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// The first `chars` characters followed by "..." when the text is longer.
inline QString cutText(const QString& text, qsizetype chars) {
    return text.size() > chars ? text.left(chars) + QStringLiteral("...") : text;
}

inline QString textOf(const QString& text) { return text; }
inline QString textOf(const char* text) { return QString::fromUtf8(text); }
inline QString textOf(bool value) { return boolText(value); }
inline QString textOf(std::nullptr_t) { return QStringLiteral("null"); }
inline QString textOf(const QDateTime& time) { return formatPointInTime(time); }
inline QString textOf(const QStringList& items) { return formatList(items); }
inline QString textOf(double value) { return formatReal(value); }
inline QString textOf(float value) { return formatReal(static_cast<double>(value)); }

template <typename T>
    requires std::integral<T> && (!std::same_as<T, bool>)
QString textOf(T value) {
    return QString::number(value);
}

template <VarnelEnum E>
QString textOf(E value) {
    return enumTextForm(value);
}

template <typename T>
    requires requires(const T& t) {
        { t.toString() } -> std::convertible_to<QString>;
    }
QString textOf(const T& value) {
    return value.toString();
}

template <typename T>
QString textOf(const std::optional<T>& value) {
    return value ? textOf(*value) : QStringLiteral("null");
}

}  // namespace varnel
