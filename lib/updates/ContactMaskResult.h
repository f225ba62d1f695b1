#pragma once

#include <QString>

namespace varnel {

// A text with its e-mail addresses and phone numbers replaced, and how
// many of each were replaced.
struct ContactMaskResult {
    QString text;
    int emailCount = 0;
    int phoneCount = 0;
};

}  // namespace varnel
