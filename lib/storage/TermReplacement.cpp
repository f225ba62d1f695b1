/*
 * Turns one term_replacements row into a TermReplacement, checking pattern, replacement and
 * created_at on the way, so a bad row ends in an exception and not in a half-filled entry.
 */
#include "storage/TermReplacement.h"

#include "storage/RecordFormatError.h"

namespace varnel {

TermReplacement TermReplacement::fromMap(const ColumnMap& row) {
    TermReplacement t;
    // The name carries the id alone, so an error such as "term id=7: pattern is not text" points
    // to the row without quoting the user's term.
    const QString name = QStringLiteral("term id=") + row.value(QStringLiteral("id")).toString();
    const QVariant id = row.value(QStringLiteral("id"));
    if (!id.isNull()) t.id = id.toLongLong();
    const QVariant pattern = row.value(QStringLiteral("pattern"));
    const QVariant replacement = row.value(QStringLiteral("replacement"));
    if (pattern.isNull() || pattern.typeId() != QMetaType::QString) throw RecordFormatError(name + QStringLiteral(": pattern is not text"));
    if (replacement.isNull() || replacement.typeId() != QMetaType::QString) {
        throw RecordFormatError(name + QStringLiteral(": replacement is not text"));
    }
    t.pattern = pattern.toString();
    t.replacement = replacement.toString();
    const auto when = LocalDateTime::fromIso(row.value(QStringLiteral("created_at")).toString());
    if (!when) throw RecordFormatError(name + QStringLiteral(": created_at is not ISO-8601 text"));
    t.createdAt = *when;
    return t;
}

}  // namespace varnel
