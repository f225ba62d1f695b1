/*
 * Renders a recommendation as one line of text; the display name and the size are not fields of
 * the struct but are looked up in the registry by type.
 */
#include "onboarding/LlmModelRecommendation.h"

#include "core/text/TextForm.h"
#include "runtime/LlmModelRegistry.h"

namespace varnel {

QString LlmModelRecommendation::toString() const {
    const LlmModelSpec spec = LlmModelRegistry::get(type);
    return QStringLiteral("LlmModelRecommendation(") + enumName(type) + QStringLiteral("/") + spec.displayName +
           QStringLiteral(", ") + formatReal(spec.sizeGb) + QStringLiteral("GB, primary=") + boolText(isPrimary) +
           QStringLiteral(", ") + quotedText(reason) + QStringLiteral(")");
}

}  // namespace varnel
