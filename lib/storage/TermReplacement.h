#pragma once

#include "storage/ColumnMap.h"
#include "storage/LocalDateTime.h"

#include <optional>

namespace varnel {

// One entry of the term dictionary: a spoken form and what replaces it.
struct TermReplacement {
    std::optional<qint64> id;
    QString pattern;
    QString replacement;
    LocalDateTime createdAt;

    // Throws RecordFormatError when pattern or replacement is not text or
    // created_at is not ISO-8601.
    static TermReplacement fromMap(const ColumnMap& row);

    friend bool operator==(const TermReplacement&, const TermReplacement&) = default;
};

}  // namespace varnel
