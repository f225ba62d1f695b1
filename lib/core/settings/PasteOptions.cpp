#include "core/settings/PasteOptions.h"

#include "core/text/TextForm.h"

namespace varnel {

QString PasteOptions::toString() const {
    return TextForm(QStringLiteral("PasteOptions"))
        .field(QStringLiteral("method"), enumId(method))
        .field(QStringLiteral("typingTool"), enumId(typingTool))
        .field(QStringLiteral("autoSubmit"), enumId(autoSubmitKey))
        .field(QStringLiteral("appendSpace"), appendTrailingSpace)
        .field(QStringLiteral("delay"), QString::number(pasteDelayMs) + QStringLiteral("ms"))
        .field(QStringLiteral("clipboard"), enumId(clipboardHandling))
        .field(QStringLiteral("typeDelay"), QString::number(directTypeDelayMs) + QStringLiteral("ms"))
        .toString();
}

}  // namespace varnel
