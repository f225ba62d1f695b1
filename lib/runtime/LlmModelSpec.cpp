/*
 * Builds a one-line text from a model spec's type, display name, size, VRAM need and enabled flag,
 * leaving the other fields out.
 */
#include "runtime/LlmModelSpec.h"

#include "core/text/TextForm.h"

namespace varnel {

QString LlmModelSpec::toString() const {
    return QStringLiteral("LlmModelSpec(") + enumName(type) + QStringLiteral(": ") + quotedText(displayName) +
           QStringLiteral(", ") + formatReal(sizeGb) + QStringLiteral("GB, vram≥") + QString::number(minVramMb) +
           QStringLiteral("MB, enabled=") + boolText(enabled) + QStringLiteral(")");
}

}  // namespace varnel
