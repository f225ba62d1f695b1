/*
 * Renders one alignment step as bracketed text, picking the form by edit type; an absent side
 * reads as empty text, so a mismatched entry still prints.
 */
#include "benchmark/AlignmentEntry.h"

namespace varnel {

QString AlignmentEntry::toString() const {
    const QString ref = reference.value_or(QString());
    const QString hyp = hypothesis.value_or(QString());
    switch (type) {
    case EditType::correct: return ref;
    case EditType::substitution: return QStringLiteral("[") + ref + QStringLiteral(" → ") + hyp + QStringLiteral("]");
    case EditType::deletion: return QStringLiteral("[-") + ref + QStringLiteral("]");
    case EditType::insertion: return QStringLiteral("[+") + hyp + QStringLiteral("]");
    }
    return ref;
}

}  // namespace varnel
