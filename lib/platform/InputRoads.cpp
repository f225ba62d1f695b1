/*
 * Remembers which way paste and hotkey currently go and puts that into Russian or English
 * sentences. Whoever picks a way at run time calls a setter, which stores it and emits changed();
 * listeners then read the getters or text() again. The state has no lock, so calls belong on the
 * main loop.
 */
#include "platform/InputRoads.h"

#include <QStringList>

namespace varnel {

// Built on first use and deliberately never deleted, so the reference stays valid while other
// static objects are destroyed at exit.
InputRoads& InputRoads::instance() {
    static InputRoads* roads = new InputRoads;
    return *roads;
}

void InputRoads::setPaste(Paste road) {
    // Reporting the same way again is silent, so listeners hear only real changes.
    if (road == paste_) return;
    // Stored before the signal, because a directly connected listener that calls paste() or text()
    // must see the new value.
    paste_ = road;
    Q_EMIT changed();
}

// Shares changed() with setPaste; the signal does not say which of the two moved, so a listener
// has to read both.
void InputRoads::setHotkey(Hotkey road) {
    if (road == hotkey_) return;
    hotkey_ = road;
    Q_EMIT changed();
}

// Depends on its arguments alone, so a text can be had for a way that is not the current one. An
// empty result means there is nothing to tell.
QString InputRoads::pasteText(Paste road, bool ru) {
    switch (road) {
    case Paste::unknown: return QString();
    case Paste::x11: return ru ? QStringLiteral("Вставка: клавиши X11.") : QStringLiteral("Paste: X11 keys.");
    case Paste::virtualKeyboard:
        return ru ? QStringLiteral("Вставка: виртуальная клавиатура композитора.")
                  : QStringLiteral("Paste: the compositor's virtual keyboard.");
    case Paste::portal:
        return ru ? QStringLiteral("Вставка: удалённая клавиатура портала рабочего стола. Прямой набор печатает только "
                                   "символы текущей раскладки.")
                  : QStringLiteral("Paste: the desktop portal's remote keyboard. Direct typing types only what the "
                                   "current keyboard layout has.");
    case Paste::portalPending:
        return ru ? QStringLiteral("Вставка: портал рабочего стола ждёт вашего согласия в своём окне.")
                  : QStringLiteral("Paste: the desktop portal is waiting for your consent in its dialog.");
    case Paste::clipboardOnly:
        return ru ? QStringLiteral("Вставка: только буфер обмена — этот рабочий стол не даёт программам нажимать клавиши. "
                                   "Текст ждёт в буфере, уведомление скажет, чем его вставить.")
                  : QStringLiteral("Paste: clipboard only — this desktop lets no program press keys. The text waits on "
                                   "the clipboard, and a notice says how to paste it.");
    }
    // The switch has no default, which lets compilers warn when a new enumerator lacks a text;
    // this line serves values outside the enumeration.
    return QString();
}

QString InputRoads::hotkeyText(Hotkey road, bool ru) {
    switch (road) {
    case Hotkey::unknown: return QString();
    case Hotkey::x11: return ru ? QStringLiteral("Горячая клавиша: X11.") : QStringLiteral("Hotkey: X11.");
    case Hotkey::keyboardDevice:
        return ru ? QStringLiteral("Горячая клавиша: устройства клавиатуры (группа input).")
                  : QStringLiteral("Hotkey: the keyboard devices (the input group).");
    case Hotkey::portal:
        return ru ? QStringLiteral("Горячая клавиша: сочетания клавиш рабочего стола (портал); сочетание можно сменить "
                                   "в настройках рабочего стола.")
                  : QStringLiteral("Hotkey: the desktop's own shortcuts (the portal); change the keys in the desktop's "
                                   "settings.");
    case Hotkey::toggleCommand:
        return ru ? QStringLiteral("Горячая клавиша: нет — назначьте сочетание на команду varnel --toggle-recording.")
                  : QStringLiteral("Hotkey: none — bind a desktop shortcut to varnel --toggle-recording.");
    }
    return QString();
}

// Paste comes first, then hotkey. Empty texts are dropped before joining, so with paste x11 and
// hotkey unknown the result is one line with no stray line break.
QString InputRoads::text(bool ru) const {
    QStringList lines;
    if (const QString p = pasteText(paste_, ru); !p.isEmpty()) lines << p;
    if (const QString h = hotkeyText(hotkey_, ru); !h.isEmpty()) lines << h;
    return lines.join(u'\n');
}

}  // namespace varnel
