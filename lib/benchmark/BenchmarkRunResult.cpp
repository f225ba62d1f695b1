/*
 * Builds the JSON of a run from the JSON of its parts, keeping the files in list order.
 */
#include "benchmark/BenchmarkRunResult.h"

namespace varnel {

OrderedJson BenchmarkRunResult::toJson() const {
    OrderedJson list = OrderedJson::array();
    for (const FileBenchmarkResult& f : files) list.push_back(f.toJson());
    OrderedJson j = OrderedJson::object();
    j["engine"] = toStd(engine);
    j["files"] = list;
    j["aggregate"] = aggregate.toJson();
    return j;
}

}  // namespace varnel
