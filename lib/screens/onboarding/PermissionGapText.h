#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <optional>

namespace varnel {

// What the user reads about a permission gap, in Linux terms: the sentence
// for each PermissionGap in English and Russian, and the command that
// closes it where one does (the input group). The permissions page and the
// permission help cards both word the gaps through this class.
class PermissionGapText {
public:
    static constexpr const char* kInputGroupCommand = "sudo usermod -aG input $USER";

    static QString text(PermissionGap gap, bool russian);
    // The command to copy, none when the gap has no command.
    static std::optional<QString> command(PermissionGap gap);
    // "Copy" / "Копировать" and "Copied" / "Скопировано".
    // The permissions page's line when the toggle command stands in for the
    // hotkey (OnboardingController::toggleCommandOnly): how to go on, and what is given up.
    static QString toggleCommandFallback(bool russian);
    static QString copyLabel(bool russian);
    static QString copiedLabel(bool russian);
};

}  // namespace varnel
