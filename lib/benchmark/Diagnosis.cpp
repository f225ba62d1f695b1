/*
 * Builds the recommendation list first, with each inner array of changes nested inside it, and
 * attaches it last, after the summary and the counts.
 */
#include "benchmark/Diagnosis.h"

namespace varnel {

OrderedJson Diagnosis::toMap() const {
    OrderedJson list = OrderedJson::array();
    for (const Recommendation& r : recommendations) {
        // Created as an array outright, so a recommendation without changes still gives [] and not
        // null.
        OrderedJson changes = OrderedJson::array();
        for (const ParameterChange& c : r.parameterChanges)
            changes.push_back({{"group", toStd(c.group)}, {"name", toStd(c.name)}, {"direction", toStd(c.direction)}});
        list.push_back({{"issue", toStd(r.issue)},
                        {"severity", toStd(enumName(r.severity))},
                        {"suggestion", toStd(r.suggestion)},
                        {"parameter_changes", changes}});
    }
    OrderedJson j = OrderedJson::object();
    j["summary"] = toStd(summary);
    j["critical_count"] = criticalCount;
    j["warning_count"] = warningCount;
    j["info_count"] = infoCount;
    j["recommendations"] = list;
    return j;
}

}  // namespace varnel
