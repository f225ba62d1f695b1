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

PasteOptions PasteOptions::withMethod(PasteMethod newMethod) const {
    PasteOptions copy = *this;
    copy.method = newMethod;
    return copy;
}

QVariantMap PasteOptions::finishRecordingAndPasteArguments(const QString& text) const {
    return QVariantMap{
        {QStringLiteral("text"), text},
        {QStringLiteral("method"), enumId(method)},
        {QStringLiteral("clipboardHandling"), enumId(clipboardHandling)},
        {QStringLiteral("autoSubmit"), enumId(autoSubmitKey)},
        {QStringLiteral("appendSpace"), appendTrailingSpace},
        {QStringLiteral("pasteDelayMs"), pasteDelayMs},
        {QStringLiteral("typeDelayMs"), directTypeDelayMs},
    };
}

}  // namespace varnel
