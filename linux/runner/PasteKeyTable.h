#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace varnel {

// The paste method a window needs in place of Ctrl+V, by its X11 class
// (WM_CLASS, compared without case): terminals take Ctrl+V as a control
// character. VTE terminals, Konsole, kitty, Alacritty and their kind paste
// with Ctrl+Shift+V; xterm and rxvt with Shift+Insert (from the primary
// selection, which the paste fills too).
class PasteKeyTable {
public:
    // Rows of the paste options (class → method id: "ctrl_shift_v",
    // "shift_insert", "direct" or "clipboard_ctrl_v") go before the built-in
    // ones. nullopt: the window gets the method asked for.
    static std::optional<QString> methodFor(const QString& windowClass, const QMap<QString, QString>& extra = {});
    // The built-in rows, lower-case class → method id.
    static const QMap<QString, QString>& builtIn();
    // Whether a row's method is one the paste knows.
    static bool isPasteMethod(const QString& method);
};

}  // namespace varnel
