#pragma once

#include "benchmark/DatasetLoadResult.h"

#include <QSet>
#include <QString>
#include <map>
#include <optional>

namespace varnel {

// Finds the benchmark samples under a project root: the manifests and
// convention folders of "test/datasets" and the four fixtures of
// "test/testaudio-files". Labels, filters and de-duplicates them; writes
// one console line per step and nothing to disk. Problems with one sample
// become warnings or errors; a reference file that is not text in a
// convention folder or among the fixtures ends the load (throws).
class DatasetManager {
public:
    explicit DatasetManager(QString root);

    const QString& root() const { return root_; }

    DatasetLoadResult load(std::optional<AudioCategory> category = std::nullopt,
                           std::optional<QString> language = std::nullopt,
                           std::optional<QSet<QString>> supportedLanguages = std::nullopt) const;
    // Every tier present, each with its entries in load order.
    std::map<BenchmarkTier, QList<DatasetEntry>> loadByTiers(
        std::optional<AudioCategory> category = std::nullopt,
        std::optional<QSet<QString>> supportedLanguages = std::nullopt) const;

private:
    struct Scan;
    QString root_;
};

}  // namespace varnel
