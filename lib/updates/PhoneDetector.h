#pragma once

#include "updates/DataDetector.h"
#include "updates/DetectorPattern.h"

namespace varnel {

// Finds phone numbers of 7 to 15 digits in the common written shapes
// (international, with an area code in parentheses, grouped by blanks or
// hyphens); a number glued to a word is none. The canonical form is "+"
// (when written) and the digits.
class PhoneDetector : public DataDetector {
public:
    PhoneDetector();
    QList<DataDetectorMatch> detect(const QString& text) const override;
    // The checks on a found span's own text.
    static bool shapeValid(const QString& span);

private:
    DetectorPattern pattern_;
};

}  // namespace varnel
