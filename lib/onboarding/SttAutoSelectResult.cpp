/*
 * Builds the text form of a recommendation through TextForm, with the device class worded by
 * deviceProfileText and the reason quoted.
 */
#include "onboarding/SttAutoSelectResult.h"

#include "core/text/TextForm.h"

namespace varnel {

QString SttAutoSelectResult::toString() const {
    return TextForm(QStringLiteral("SttAutoSelectResult"))
        .item(engine)
        .item(modelFile)
        .item(deviceProfileText(profile))
        .quotedItem(reason)
        .toString();
}

}  // namespace varnel
