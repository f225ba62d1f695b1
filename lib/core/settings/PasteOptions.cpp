#include "core/settings/PasteOptions.h"

namespace varnel {

QString PasteOptions::toString() const {
    return QStringLiteral("PasteOptions(method=") + enumId(method) + QStringLiteral(", typingTool=") +
           enumId(typingTool) + QStringLiteral(", autoSubmit=") + enumId(autoSubmitKey) +
           QStringLiteral(", appendSpace=") + (appendTrailingSpace ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", delay=") + QString::number(pasteDelayMs) + QStringLiteral("ms, clipboard=") +
           enumId(clipboardHandling) + QStringLiteral(", typeDelay=") + QString::number(directTypeDelayMs) +
           QStringLiteral("ms)");
}

}  // namespace varnel
