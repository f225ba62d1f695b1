#pragma once

#include <QString>

namespace varnel {

// Caps the text a prompt is built from. Lengths count UTF-16 units.
class LlmInput {
public:
    // The text when it fits the cap; else its first cap units, cut back to
    // the last space when that space lies past 80 % of the cap (the space
    // and what follows go), otherwise cut inside the word.
    static QString truncate(const QString& text, int cap);
};

}  // namespace varnel
