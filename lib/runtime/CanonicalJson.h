#pragma once

#include "core/Json.h"

#include <string>

namespace varnel {

// The canonical text of a JSON value, the exact bytes a document signature
// covers: no blanks, object members sorted by key in UTF-16 code-unit order,
// integers in plain digits, other numbers in their shortest round-trip form
// as ECMAScript writes them (integral reals as integers), strings with only
// the quote, the backslash and control characters escaped.
class CanonicalJson {
public:
    static std::string encode(const OrderedJson& value);
    static std::string encode(const Json& value);

    // The number rules on their own (exposed for the manifest's messages and
    // tests). Throws ArgumentError for NaN and infinities.
    static std::string numberText(double value);
    static std::string stringText(const std::string& utf8);
    // True when a sorts before b by UTF-16 code units.
    static bool keyLess(const std::string& a, const std::string& b);
};

}  // namespace varnel
