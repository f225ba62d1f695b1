#pragma once

#include "core/enums/Enums.h"

#include <QList>

namespace varnel {

// What a platform's paste port can carry out, for the paste settings: the
// paste methods and typing tools it offers, and whether the shell presses a
// submit key after the paste and gives the clipboard back afterwards.
struct PasteCapabilities {
    QList<PasteMethod> methods;
    QList<TypingTool> typingTools;
    bool supportsAutoSubmit = false;
    bool restoresClipboard = false;

    bool offers(PasteMethod method) const { return methods.contains(method); }
    bool operator==(const PasteCapabilities&) const = default;
};

}  // namespace varnel
