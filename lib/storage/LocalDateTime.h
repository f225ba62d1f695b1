#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace varnel {

// A local date and time to the microsecond, without a zone: what the history
// stores in created_at ("2026-12-14T19:58:40.123456"). QDateTime keeps
// milliseconds only, so the microseconds of the day are kept beside the date.
class LocalDateTime {
public:
    LocalDateTime() = default;
    LocalDateTime(QDate date, qint64 microsOfDay) : date_(date), micros_(microsOfDay) {}
    static LocalDateTime now();
    static LocalDateTime fromDateTime(const QDateTime& when);  // to local time, milliseconds
    // Local time of microseconds since the epoch.
    static LocalDateTime fromMicrosSinceEpoch(qint64 micros);
    // ISO-8601: "YYYY-MM-DD", optionally "T" or " " and "HH:MM[:SS[.fraction]]"
    // (fraction digits past the sixth are cut), optionally "Z" or "±HH[:MM]"
    // (converted to local time). None for anything else.
    static std::optional<LocalDateTime> fromIso(const QString& text);

    bool isValid() const { return date_.isValid(); }
    QDate date() const { return date_; }
    qint64 microsOfDay() const { return micros_; }
    // "YYYY-MM-DDTHH:MM:SS.mmm", three more digits when the microseconds are
    // not zero.
    QString toIso() const;
    qint64 toMicrosSinceEpoch() const;
    QDateTime toDateTime() const;  // milliseconds
    LocalDateTime addMicros(qint64 micros) const { return fromMicrosSinceEpoch(toMicrosSinceEpoch() + micros); }

    friend bool operator==(const LocalDateTime& a, const LocalDateTime& b) {
        return a.date_ == b.date_ && a.micros_ == b.micros_;
    }
    friend bool operator<(const LocalDateTime& a, const LocalDateTime& b) {
        return a.date_ != b.date_ ? a.date_ < b.date_ : a.micros_ < b.micros_;
    }
    friend bool operator<=(const LocalDateTime& a, const LocalDateTime& b) { return !(b < a); }

private:
    QDate date_;
    qint64 micros_ = 0;
};

}  // namespace varnel
