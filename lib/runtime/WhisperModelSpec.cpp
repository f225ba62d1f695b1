/*
 * Turns a model row into one line of text, leaving out the file name, short id, description and
 * rank.
 */
#include "runtime/WhisperModelSpec.h"

#include "core/text/TextForm.h"

namespace varnel {

QString WhisperModelSpec::toString() const {
    return QStringLiteral("WhisperModelSpec(") + enumName(type) + QStringLiteral(": ") + quotedText(displayName) +
           QStringLiteral(", ") + formatReal(sizeGb) + QStringLiteral("GB, enabled=") + boolText(enabled) +
           QStringLiteral(")");
}

}  // namespace varnel
