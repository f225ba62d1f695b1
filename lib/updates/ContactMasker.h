#pragma once

#include "updates/ContactMaskResult.h"

namespace varnel {

class DataDetectors;

// Replaces every e-mail address by "[email]" and every phone number by
// "[phone]"; links and dates keep the numbers inside them. Throws when the
// pattern engine gives up on the text, so that nothing passes as masked
// that was not looked at.
class ContactMasker {
public:
    static ContactMaskResult mask(const QString& text);
    static ContactMaskResult mask(const QString& text, const DataDetectors& detectors);
};

}  // namespace varnel
