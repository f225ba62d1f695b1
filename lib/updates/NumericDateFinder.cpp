/*
 * Turns numeric dates in a text into date candidates that start at midnight UTC, after checking
 * the year against the options.
 */
#include "updates/NumericDateFinder.h"


namespace varnel {

// The backreference demands the same separator twice, so "31.12/2024" does not match.
NumericDateFinder::NumericDateFinder()
    : pattern_(QStringLiteral(R"((?<![A-Za-z\d.])(\d{1,4})([./])(\d{1,2})\2(\d{1,4})(?![A-Za-z\d]))")) {}

QList<DataDetectorCandidate> NumericDateFinder::find(const QString& text, const DataDetectorOptions& options) const {
    QList<DataDetectorCandidate> found;
    pattern_.forEach(text, [&](const QRegularExpressionMatch& m) {
        // The pattern takes shorter years too; "31.12.24" matches and is dropped here.
        if (m.capturedLength(4) != 4) return;
        const int day = m.captured(1).toInt();
        const int month = m.captured(3).toInt();
        const int year = m.captured(4).toInt();
        if (year < options.minYear || year > options.maxYear || month < 1 || month > 12 || day < 1 || day > 31) return;
        // The ranges above let "31.02.2024" through; only the calendar check rejects it.
        if (!QDate::isValid(year, month, day)) return;
        DataDetectorCandidate c;
        c.kind = CalendarCandidateKind::date;
        c.start = m.capturedStart(0);
        c.end = m.capturedEnd(0);
        c.startTime = QDateTime(QDate(year, month, day), QTime(0, 0), Qt::UTC);
        c.hasDate = true;
        found.append(c);
    });
    return found;
}

}  // namespace varnel
