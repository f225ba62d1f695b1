#pragma once

#include <vector>

namespace varnel {

// The suffix rules the host validator knows, in lower-case ASCII, sorted:
// every top-level domain of Debian's public suffix list (ICANN part) and a
// few second-level rules. Generated at build time.
class PublicSuffixTable {
public:
    static const std::vector<const char*>& rules();
};

}  // namespace varnel
