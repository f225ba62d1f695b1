#pragma once

#include "core/Json.h"
#include "core/enums/BenchmarkEnums.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// One benchmark sample: an audio file with its reference transcript and
// labels.
struct DatasetEntry {
    QString audioPath;
    QString refPath;
    QString refText;  // trimmed
    QString language;
    double durationSeconds = -1;  // -1: unknown
    AudioCategory category = AudioCategory::clean;
    BenchmarkTier tier = BenchmarkTier::frozen;
    QString name;  // the manifest's "audio", else the file name
    std::optional<QString> domain;
    QStringList entities;  // a set: no term twice, in first-seen order

    // {"audio", "ref", "lang", "duration_s", "category", "tier", "domain"?,
    // "entities"?}.
    OrderedJson toMap() const;

    // Lower-cased first, nothing trimmed; none for an unknown text.
    static std::optional<AudioCategory> categoryFromText(const QString& text);
    static std::optional<BenchmarkTier> tierFromText(const QString& text);

    bool operator==(const DatasetEntry&) const = default;
};

}  // namespace varnel
