#pragma once

#include <QFuture>
#include <QString>

namespace varnel {

// Runs the user's paste script: the script path is the program, the text its
// only argument, no shell in between. The script runs in a process group of
// its own; when it has not ended within the limit the group is asked to
// terminate and killed one second later, so a late script cannot insert the
// text after the fallback paste.
class ExternalPasteScript {
public:
    static constexpr int kDefaultLimitMs = 10000;
    // How long the group gets between the terminate and the kill.
    static constexpr int kKillGraceMs = 1000;

    // True when the script exited with status 0. Prints its exit line, the
    // time-out line or the error line under the given tag; never fails.
    static QFuture<bool> run(const QString& scriptPath, const QString& text, int limitMs = kDefaultLimitMs,
                             const QString& tag = QStringLiteral("[hotkey-linux]"));
};

}  // namespace varnel
