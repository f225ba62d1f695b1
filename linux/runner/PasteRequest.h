#pragma once

#include <QMap>
#include <QString>

namespace varnel {

// What finishRecordingAndPaste asks for, as the window channel decodes it:
// the text (a requested trailing space already appended) and the paste
// options App sends.
struct PasteRequest {
    QString text;
    QString method = QStringLiteral("clipboard_ctrl_v");
    QString clipboardHandling = QStringLiteral("dont_modify");
    QString autoSubmit = QStringLiteral("none");
    int pasteDelayMs = 0;
    // The pause between typed characters of the direct method; 0 types the
    // text in chunks at once.
    int typeDelayMs = 0;
    // "methodsByClass": paste methods by window class, before the built-in
    // table of terminals.
    QMap<QString, QString> methodsByClass;

    bool operator==(const PasteRequest&) const = default;
};

}  // namespace varnel
