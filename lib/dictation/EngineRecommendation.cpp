/*
 * Builds the one-line text form of a recommendation, with the confidence fixed to two decimals so
 * that lines compare easily.
 */
#include "dictation/EngineRecommendation.h"

#include "core/text/TextForm.h"

namespace varnel {

QString EngineRecommendation::toString() const {
    return TextForm(QStringLiteral("EngineRecommendation"))
        .field(QStringLiteral("engine"), enumTextForm(engine))
        .field(QStringLiteral("reason"), reason)
        .fixed(QStringLiteral("confidence"), confidence, 2)
        .toString();
}

}  // namespace varnel
