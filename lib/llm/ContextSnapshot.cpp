/*
 * Turns the captured context into one labelled text block, taking the parts in the order window
 * title, clipboard, selection and skipping those that have nothing in them.
 */
#include "llm/ContextSnapshot.h"

#include <QStringList>

namespace varnel {

namespace {
QString snapshotCapped(const QString& text) {
    if (text.size() <= ContextSnapshot::kMaxTextChars) return text;
    // The dots come on top of the limit: 501 units give 503, while 500 pass unchanged.
    return text.left(ContextSnapshot::kMaxTextChars) + QStringLiteral("...");
}
bool snapshotPresent(const std::optional<QString>& s) { return s && !s->isEmpty(); }
}  // namespace

std::optional<QString> ContextSnapshot::format() const {
    QStringList lines;
    if (snapshotPresent(activeWindowTitle)) lines << QStringLiteral("Активное окно: ") + *activeWindowTitle;
    if (snapshotPresent(clipboardText)) lines << QStringLiteral("Буфер обмена: ") + snapshotCapped(*clipboardText);
    if (snapshotPresent(selectedText)) lines << QStringLiteral("Выделенный текст: ") + snapshotCapped(*selectedText);
    if (lines.isEmpty()) return std::nullopt;
    return lines.join(u'\n');
}

}  // namespace varnel
