/*
 * Shortens prompt text to a length cap, ending at a space when one lies late enough.
 */
#include "llm/LlmInput.h"

namespace varnel {

QString LlmInput::truncate(const QString& text, int cap) {
    if (cap >= text.size()) return text;
    const QString cut = text.left(qMax(cap, 0));
    const qsizetype space = cut.lastIndexOf(u' ');
    // With cap 10, a space at index 9 ends the text; one at index 8 does not.
    if (space > cap * 0.8) return cut.left(space);
    return cut;
}

}  // namespace varnel
