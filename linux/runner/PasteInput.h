#pragma once

#include <QMap>
#include <QString>

namespace varnel {

// What one finished dictation asks the shell to paste, as App sends it over
// the window channel. Missing values keep these defaults.
struct PasteInput {
    QString text;
    // "clipboard_ctrl_v", "shift_insert", "ctrl_shift_v", "direct", "none";
    // anything else is pasted like "clipboard_ctrl_v".
    QString method = QStringLiteral("clipboard_ctrl_v");
    // "dont_modify" puts the user's plain text back afterwards; anything
    // else leaves the dictated text on the clipboard.
    QString clipboardHandling = QStringLiteral("dont_modify");
    // "none", "enter", "ctrl_enter", "cmd_enter" (Return with Super); any
    // other value is a plain Return.
    QString autoSubmit = QStringLiteral("none");
    // When true one space is appended to text before anything else.
    bool appendSpace = false;
    int pasteDelayMs = 0;
    // Direct typing: above 0 one character is typed per step with this
    // pause (a visible typing effect); 0 or less types in chunks at once.
    int typeDelayMs = 0;
    // Paste methods by window class (lower case) that go before the
    // built-in table of terminals (PasteKeyTable).
    QMap<QString, QString> methodsByClass;

    // text with the trailing space App asked for.
    QString finalText() const { return appendSpace ? text + QLatin1Char(' ') : text; }
};

}  // namespace varnel
