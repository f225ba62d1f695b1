/*
 * Writes a gate decision as one line of text with all its fields; the reason goes between quotes
 * as it stands.
 */
#include "stt/SilenceGateDecision.h"

#include "core/text/TextFormat.h"

namespace varnel {

using namespace Qt::StringLiterals;

QString SilenceGateDecision::toString() const {
    return u"SilenceGateDecision("_s + (allow ? u"ALLOW"_s : u"SKIP"_s) + u", silence="_s + boolText(silence) +
           u", cooldown="_s + boolText(cooldown) + u", totalSkips="_s + QString::number(totalSkips) + u", reason=\""_s +
           reason + u"\")"_s;
}

}  // namespace varnel
