#pragma once

#include "benchmark/DatasetEntry.h"

#include <QList>
#include <QStringList>

namespace varnel {

// What a dataset load found: the samples in load order and the problems met
// on the way.
struct DatasetLoadResult {
    QList<DatasetEntry> entries;
    QStringList warnings;
    QStringList errors;
};

}  // namespace varnel
