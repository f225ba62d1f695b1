/*
 * Runs the link, e-mail, phone and calendar detectors over the same text and reduces their finds
 * to a list without overlaps. detect gathers and sorts the finds, and resolveOverlaps then settles
 * them in a single pass, looking only at the last match kept.
 */
#include "updates/DataDetectors.h"

#include "updates/DomainValidator.h"

#include <algorithm>

namespace varnel {

// Members are initialised in declaration order, so validator_ must stay declared before link_ and
// email_, which take it.
DataDetectors::DataDetectors(CalendarDetector::Today today)
    : validator_(DomainValidator::shared()),
      link_(validator_),
      email_(validator_),
      calendar_(std::move(today)),
      priority_{{DataDetectorType::emailAddress().name(), 100},
                {DataDetectorType::link().name(), 90},
                {DataDetectorType::calendarEvent().name(), 85},
                {DataDetectorType::phoneNumber().name(), 80}} {}

const DataDetectors& DataDetectors::defaultSet() {
    static const DataDetectors set;
    return set;
}

int DataDetectors::overlapPriority(const DataDetectorType& type) const { return priority_.value(type.name(), 0); }

QList<DataDetectorMatch> DataDetectors::detect(const QString& text) const {
    QList<DataDetectorMatch> all = link_.detect(text);
    all += email_.detect(text);
    all += phone_.detect(text);
    all += calendar_.detect(text);
    std::stable_sort(all.begin(), all.end(), [](const DataDetectorMatch& a, const DataDetectorMatch& b) {
        // At the same start the longer match comes first. Equal spans stay in the order the
        // detectors ran, because the sort is stable.
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    return resolveOverlaps(all);
}

QList<DataDetectorMatch> DataDetectors::resolveOverlaps(const QList<DataDetectorMatch>& matches) const {
    if (matches.size() < 2) return matches;
    QList<DataDetectorMatch> kept;
    for (const DataDetectorMatch& m : matches) {
        if (kept.isEmpty() || m.start >= kept.last().end) {
            kept.append(m);
            continue;
        }
        DataDetectorMatch& last = kept.last();
        const int pm = overlapPriority(m.type);
        const int pl = overlapPriority(last.type);
        // At equal priority only a longer match displaces the kept one, so on a full tie the
        // earlier one stays.
        if (!(pm > pl || (pm == pl && m.length() > last.length()))) continue;
        // A link at 0 to 20 that meets an address starting at 12 is cut to 0 to 12. Both stay if
        // the cut text still parses as a link; otherwise the address replaces the link.
        if (last.type == DataDetectorType::link() && last.start < m.start) {
            const QString cut = last.text.left(m.start - last.start);
            if (const auto url = LinkDetector::parse(cut, *validator_)) {
                last.end = m.start;
                last.text = cut;
                last.normalizedText = *url;
                last.value = QUrl(*url);
                kept.append(m);
                continue;
            }
        }
        last = m;
    }
    return kept;
}

}  // namespace varnel
