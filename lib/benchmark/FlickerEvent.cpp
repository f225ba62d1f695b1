/*
 * Writes one revision of the partial hypothesis as JSON, using camelCase keys.
 */
#include "benchmark/FlickerEvent.h"

namespace varnel {

OrderedJson FlickerEvent::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["timestampMs"] = timestampMs;
    j["editDistance"] = editDistance;
    j["prevText"] = toStd(prevText);
    j["newText"] = toStd(newText);
    // These tests ask whether a value is present, not what it is, so a count of 0 or an empty text
    // is still written.
    if (prevCommittedWords) j["prevCommittedWords"] = *prevCommittedWords;
    if (newCommittedWords) j["newCommittedWords"] = *newCommittedWords;
    if (prevCommittedText) j["prevCommittedText"] = toStd(*prevCommittedText);
    if (newCommittedText) j["newCommittedText"] = toStd(*newCommittedText);
    return j;
}

}  // namespace varnel
