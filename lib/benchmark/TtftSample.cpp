/*
 * Writes a sample's two timestamps as JSON, without the difference between them.
 */
#include "benchmark/TtftSample.h"

namespace varnel {

OrderedJson TtftSample::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["audioStartMs"] = audioStartMs;
    j["firstPartialMs"] = firstPartialMs;
    return j;
}

}  // namespace varnel
