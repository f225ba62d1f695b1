#pragma once

#include <QObject>
#include <QString>

namespace varnel {

// Which way the paste and the hotkey go in this session, as the parts that
// chose them at run time report it, for the settings and the onboarding's
// permissions page. Main loop only.
class InputRoads : public QObject {
    Q_OBJECT
public:
    enum class Paste { unknown, x11, virtualKeyboard, portal, portalPending, clipboardOnly };
    enum class Hotkey { unknown, x11, keyboardDevice, portal, toggleCommand };

    static InputRoads& instance();

    Paste paste() const { return paste_; }
    Hotkey hotkey() const { return hotkey_; }
    void setPaste(Paste road);
    void setHotkey(Hotkey road);

    // One line each for what is known, with what the road cannot do; empty
    // while nothing is known.
    QString text(bool russian) const;
    static QString pasteText(Paste road, bool russian);
    static QString hotkeyText(Hotkey road, bool russian);

Q_SIGNALS:
    void changed();

private:
    Paste paste_ = Paste::unknown;
    Hotkey hotkey_ = Hotkey::unknown;
};

}  // namespace varnel
