#pragma once

#include <QString>

namespace varnel {

// What the host validator found of one host name. The last three are false
// whenever the syntax is not valid.
struct HostAnalysis {
    QString asciiHost;
    bool syntaxValid = false;
    bool localName = false;
    bool knownSuffix = false;
    bool registrable = false;
};

}  // namespace varnel
