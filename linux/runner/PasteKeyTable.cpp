/*
 * Chooses the paste method for a window from its class name. The lookup normalises the class,
 * tries the caller's rows first and then a built-in table; a caller's row with an unknown method
 * is passed over, so it can't hide the built-in answer.
 */
#include "PasteKeyTable.h"

#include <QStringList>

namespace varnel {

// Built on the first call and shared from then on. New keys must be lower case, because the lookup
// is an exact find with a lower-cased key.
const QMap<QString, QString>& PasteKeyTable::builtIn() {
    static const QMap<QString, QString> table = [] {
        QMap<QString, QString> t;
        const QString ctrlShiftV = QStringLiteral("ctrl_shift_v");
        const QString shiftInsert = QStringLiteral("shift_insert");
        for (const char* c : {"lxterminal", "gnome-terminal", "gnome-terminal-server", "xfce4-terminal", "mate-terminal",
                              "tilix", "terminator", "sakura", "guake", "tilda", "terminology", "roxterm", "kgx",
                              "org.gnome.console", "io.elementary.terminal", "deepin-terminal", "konsole", "yakuake",
                              "qterminal", "kitty", "alacritty", "org.wezfurlong.wezterm", "wezterm", "foot",
                              "footclient", "st", "st-256color", "ghostty", "com.mitchellh.ghostty", "contour"}) {
            t.insert(QString::fromLatin1(c), ctrlShiftV);
        }
        for (const char* c : {"xterm", "uxterm", "rxvt", "urxvt", "rxvt-unicode", "urxvt-unicode", "aterm", "eterm"}) {
            t.insert(QString::fromLatin1(c), shiftInsert);
        }
        return t;
    }();
    return table;
}

// The comparison is case-sensitive, and "none" isn't accepted, so a row can't switch pasting off.
bool PasteKeyTable::isPasteMethod(const QString& method) {
    static const QStringList methods{QStringLiteral("ctrl_shift_v"), QStringLiteral("shift_insert"),
                                     QStringLiteral("direct"), QStringLiteral("clipboard_ctrl_v")};
    return methods.contains(method);
}

std::optional<QString> PasteKeyTable::methodFor(const QString& windowClass, const QMap<QString, QString>& extra) {
    // " XTerm " becomes "xterm", which the built-in table answers with "shift_insert".
    const QString key = windowClass.trimmed().toLower();
    if (key.isEmpty()) return std::nullopt;
    // A scan instead of find, since the caller's keys may differ in case or carry spaces.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.key().trimmed().toLower() == key && isPasteMethod(it.value())) return it.value();
    }
    const auto it = builtIn().find(key);
    if (it == builtIn().end()) return std::nullopt;
    return *it;
}

}  // namespace varnel
