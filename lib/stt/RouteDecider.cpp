/*
 * Takes the first rule that matches: dualSecondary outranks file, and a file ignores push-to-talk
 * and the interface mode.
 */
#include "stt/RouteDecider.h"

namespace varnel {

RoutingDecision RouteDecider::decide(const SessionContext& context, bool pushToTalk, WhisperUiMode uiMode) {
    if (context.dualSecondary) return RoutingDecision::continuousAgreement;
    if (context.file) return RoutingDecision::long_;
    if (!pushToTalk && uiMode == WhisperUiMode::longRecording) return RoutingDecision::long_;
    return RoutingDecision::short_;
}

}  // namespace varnel
