#pragma once

#include "core/enums/Enums.h"

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace varnel {

// How the final text is put into the target application, built from the
// eight "paste.*" settings.
struct PasteOptions {
    PasteMethod method = PasteMethod::clipboardCtrlV;
    TypingTool typingTool = TypingTool::auto_;
    AutoSubmitKey autoSubmitKey = AutoSubmitKey::none;
    bool appendTrailingSpace = false;
    int pasteDelayMs = 60;
    ClipboardHandling clipboardHandling = ClipboardHandling::dontModify;
    std::optional<QString> externalScriptPath;
    int directTypeDelayMs = 0;
    // Paste methods by window class (lower case) for programs the shell's
    // table of terminals misses: "ctrl_shift_v", "shift_insert", "direct"
    // or "clipboard_ctrl_v".
    QMap<QString, QString> methodsByClass;

    // PasteOptions(method=<id>, typingTool=<id>, autoSubmit=<id>,
    // appendSpace=<b>, delay=<ms>ms, clipboard=<id>, typeDelay=<ms>ms)
    QString toString() const;

    // A copy with another method, every other field unchanged.
    PasteOptions withMethod(PasteMethod newMethod) const;
    // The argument of "finishRecordingAndPaste": "text", "method",
    // "clipboardHandling", "autoSubmit", "appendSpace", "pasteDelayMs" and
    // "typeDelayMs" (the pause between typed characters), and
    // "methodsByClass" when there are rows. The typing tool and the script
    // path stay on App's side.
    QVariantMap finishRecordingAndPasteArguments(const QString& text) const;
    // Rows "class=method", separated by commas, semicolons or line breaks;
    // a row without "=" or with an unknown method is left out.
    static QMap<QString, QString> parseMethodsByClass(const QString& rows);

    bool operator==(const PasteOptions& o) const {
        return method == o.method && typingTool == o.typingTool && autoSubmitKey == o.autoSubmitKey &&
               appendTrailingSpace == o.appendTrailingSpace && pasteDelayMs == o.pasteDelayMs &&
               clipboardHandling == o.clipboardHandling && externalScriptPath == o.externalScriptPath &&
               directTypeDelayMs == o.directTypeDelayMs && methodsByClass == o.methodsByClass;
    }
};

}  // namespace varnel
