#pragma once

#include <QString>
#include <QTime>
#include <optional>

namespace varnel {

// A clock time as the time finders read it: hour, optional minutes and an
// optional "am"/"pm" (any case).
class ClockTime {
public:
    // None for an hour or minute out of range.
    static std::optional<QTime> of(const QString& hour, const QString& minute, const QString& meridiem);
    // The letters right around a match rule a time out.
    static bool gluedToLetter(const QString& text, qsizetype start, qsizetype end);
};

}  // namespace varnel
