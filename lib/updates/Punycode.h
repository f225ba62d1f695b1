#pragma once

#include <QString>
#include <optional>

namespace varnel {

// The Punycode encoding of RFC 3492: basic code points first, then the
// deltas of the others in base 36. No mapping or normalisation is done.
class Punycode {
public:
    // Without the "xn--" prefix; none when a delta overflows.
    static std::optional<QString> encode(const QString& label);
};

}  // namespace varnel
