/*
 * Builds the one-line text form of an overlay state, naming its four fields in declaration order
 * and leaving the formatting of each value to TextForm.
 */
#include "dictation/OverlayPresentationState.h"

#include "core/text/TextForm.h"

namespace varnel {

QString OverlayPresentationState::toString() const {
    return TextForm(QStringLiteral("OverlayPresentationState"), TextForm::Style::colon)
        .field(QStringLiteral("mode"), mode)
        .field(QStringLiteral("modeLabel"), modeLabel)
        .field(QStringLiteral("transcriptPreview"), transcriptPreview)
        .field(QStringLiteral("targetApplication"), targetApplication)
        .toString();
}

}  // namespace varnel
