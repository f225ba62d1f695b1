#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// The labels and descriptions of the paste settings' choices in English and
// Russian. The shell presses the "cmd_enter" submit key as Super+Return, so
// that choice reads "Super+Enter".
class PasteOptionTexts {
public:
    static QString label(PasteMethod method, bool russian);
    static QString description(PasteMethod method, bool russian);
    static QString label(TypingTool tool, bool russian);
    static QString description(TypingTool tool, bool russian);
    static QString label(AutoSubmitKey key, bool russian);
    static QString description(AutoSubmitKey key, bool russian);
    static QString label(ClipboardHandling handling, bool russian);
    static QString description(ClipboardHandling handling, bool russian);

    // The typing speed choices (the pause between characters, ms) and their
    // names; typingSpeedShown is the stored pause when it is a choice, else 0.
    static const QList<int>& typingSpeeds();
    static QString typingSpeedLabel(int ms, bool russian);
    static int typingSpeedShown(int storedMs);
    static QString typingSpeedDescription(int shownMs, bool russian);
};

}  // namespace varnel
