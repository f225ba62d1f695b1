/*
 * Scans a text with one pattern and turns each match that is a real clock time into a candidate
 * with its position.
 */
#include "updates/TimeFinder.h"

#include "updates/ClockTime.h"


namespace varnel {

// The look-arounds refuse a match that touches another digit or colon, so "110:30" and "10:305"
// give nothing.
TimeFinder::TimeFinder()
    : pattern_(QStringLiteral(R"((?<![\d:])(\d{1,2})(?::(\d{2}))?(?:\s*(am|pm))?(?![\d:]))"), true) {}

QList<DataDetectorCandidate> TimeFinder::find(const QString& text, const DataDetectorOptions& options) const {
    QList<DataDetectorCandidate> found;
    pattern_.forEach(text, [&](const QRegularExpressionMatch& m) {
        // Group 2 is the minutes and group 3 the "am" or "pm".
        if (!m.hasCaptured(2) && !m.hasCaptured(3)) return;
        if (ClockTime::gluedToLetter(text, m.capturedStart(0), m.capturedEnd(0))) return;
        const auto time = ClockTime::of(m.captured(1), m.captured(2), m.captured(3));
        if (!time) return;
        DataDetectorCandidate c;
        c.kind = CalendarCandidateKind::time;
        c.start = m.capturedStart(0);
        c.end = m.capturedEnd(0);
        c.startTime = QDateTime(options.referenceDate, *time, Qt::UTC);
        c.hasTime = true;
        found.append(c);
    });
    return found;
}

}  // namespace varnel
