#pragma once

#include "updates/CalendarDetector.h"
#include "updates/EmailDetector.h"
#include "updates/LinkDetector.h"
#include "updates/PhoneDetector.h"

#include <QHash>
#include <memory>

namespace varnel {

class DomainValidator;

// The detector set: links, e-mail addresses, phone numbers and calendar
// events, with the rule that settles overlapping finds (the higher
// priority wins; a link that a winner starts inside is cut before it).
// Immutable; safe from any thread.
class DataDetectors {
public:
    // Over the shared host validator; the calendar's today from the clock
    // given (default: the system's).
    explicit DataDetectors(CalendarDetector::Today today = {});

    static const DataDetectors& defaultSet();

    QList<DataDetectorMatch> detect(const QString& text) const;
    // Matches ordered by start in, matches without overlaps out.
    QList<DataDetectorMatch> resolveOverlaps(const QList<DataDetectorMatch>& matches) const;
    // emailAddress 100, link 90, calendarEvent 85, phoneNumber 80; 0 for others.
    int overlapPriority(const DataDetectorType& type) const;

    const LinkDetector& links() const { return link_; }

private:
    std::shared_ptr<const DomainValidator> validator_;
    LinkDetector link_;
    EmailDetector email_;
    PhoneDetector phone_;
    CalendarDetector calendar_;
    QHash<QString, int> priority_;
};

}  // namespace varnel
