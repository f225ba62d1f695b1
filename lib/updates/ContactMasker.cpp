/*
 * Rebuilds the text around its contact finds: the stretch from the end of the last replacement to
 * the next match is copied, then a placeholder is added. This relies on detect giving matches in
 * text order without overlaps.
 */
#include "updates/ContactMasker.h"

#include "updates/DataDetectors.h"

namespace varnel {

ContactMaskResult ContactMasker::mask(const QString& text) { return mask(text, DataDetectors::defaultSet()); }

ContactMaskResult ContactMasker::mask(const QString& text, const DataDetectors& detectors) {
    ContactMaskResult result;
    qsizetype from = 0;
    for (const DataDetectorMatch& m : detectors.detect(text)) {
        const bool email = m.type == DataDetectorType::emailAddress();
        // Skipping leaves from where it was, so finds of other types are copied with the
        // surrounding text.
        if (!email && !(m.type == DataDetectorType::phoneNumber())) continue;
        if (result.text.isEmpty()) result.text.reserve(text.size());
        result.text += QStringView(text).mid(from, m.start - from);
        result.text += email ? QStringLiteral("[email]") : QStringLiteral("[phone]");
        (email ? result.emailCount : result.phoneCount) += 1;
        from = m.end;
    }
    if (result.emailCount + result.phoneCount == 0) {
        result.text = text;
        return result;
    }
    result.text += QStringView(text).mid(from);
    return result;
}

}  // namespace varnel
