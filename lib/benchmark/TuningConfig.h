#pragma once

#include "benchmark/BigCount.h"
#include "benchmark/Diagnosis.h"
#include "benchmark/TuningParameter.h"
#include "core/enums/Enums.h"
#include "stt/TunedConfig.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace varnel {

// The tuning search space (which engine and pipeline parameters a tuning
// search may vary, over which grid) and the tuned engine settings of the
// benchmark's files. One console line per step.
class TuningConfig {
public:
    QString version = QStringLiteral("1.0");
    QList<TuningParameter> parameters;  // groups and parameters in file order

    // A "tuning_search_space.json". Raises TuningFormatError for a text that
    // is not a JSON object, ArgumentError for a missing file or a wrongly
    // typed key.
    static TuningConfig load(const QString& path);
    // The product of every grid size; 0 without parameters. Raises
    // TuningRangeError for an invalid parameter.
    static BigCount combinationCount(const TuningConfig& config);
    // Up to 10^18 the digits, above 10^100 "∞", between "≈d.dde{n}" (cut).
    static QString countText(const BigCount& count);
    // Uniform grid points of every parameter, count times, from an unseeded
    // generator; "int" values rounded. Raises TuningRangeError.
    static QList<TunedConfig> randomConfigurations(const TuningConfig& config, int count);
    // The space around the best configuration, bent by the recommended
    // directions. Raises TuningRangeError.
    static TuningConfig narrow(const TuningConfig& config, const TunedConfig& best,
                               const QList<Recommendation>& recommendations);
    // {"version", "parameters": {group: {name: {"type", "range", "step", "default"}}}}.
    OrderedJson toMap() const;

    // "tuned_<type name>.json" of the folder, limited to the components of
    // the type's pipeline, as one map from parameter to number: components
    // in the file's order, a later component's parameter replacing an
    // earlier one. Missing or unreadable files give an empty map and one
    // console line; never fails. An empty folder: the one overridesFolder()
    // finds.
    static QFuture<QVariantMap> loadTunedOverrides(SttEngineType type, const QString& folder = QString());
    // Where the program keeps tuning files, in order: "configs" in its data
    // folder, then its installed share/varnel/configs; never the working
    // directory, so the tuning does not depend on where it was started.
    static QStringList overridesFolders();
    // The first of those folders that holds the type's file, else the first.
    static QString overridesFolder(SttEngineType type);

    bool operator==(const TuningConfig&) const = default;
};

// A search-space text that is not a JSON object; source() is its path.
class TuningFormatError : public VarnelError {
public:
    TuningFormatError(const QString& message, QString source) : VarnelError(message), source_(std::move(source)) {}
    const QString& source() const { return source_; }

private:
    QString source_;
};

}  // namespace varnel
