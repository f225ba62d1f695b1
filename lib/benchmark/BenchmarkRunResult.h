#pragma once

#include "benchmark/BenchmarkAggregate.h"
#include "benchmark/FileBenchmarkResult.h"

#include <QList>
#include <QString>

namespace varnel {

// One run: the engine type's name, every file's result in file order and
// the aggregate.
struct BenchmarkRunResult {
    QString engine;
    QList<FileBenchmarkResult> files;
    BenchmarkAggregate aggregate;

    // {"engine", "files", "aggregate"}.
    OrderedJson toJson() const;
};

}  // namespace varnel
