#pragma once

#include <QDateTime>
#include <QString>

namespace varnel {

// A note's dated header: "_" + "d MMMM yyyy, HH:mm" (month names in the
// interface language) + " — " + the title when the answer has a
// "ЗАГОЛОВОК:" line + "_", an empty line, then the body without that line,
// bold-only lines, heading marks and list bullets.
class NoteHeader {
public:
    // languageCode "ru" gives Russian month names, anything else English.
    static QString apply(const QString& answer, const QString& languageCode,
                         const QDateTime& now = QDateTime::currentDateTime());
    static QString stamp(const QDateTime& when, const QString& languageCode);
};

}  // namespace varnel
