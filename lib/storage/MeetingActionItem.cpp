/*
 * Formats an action item as text through TextForm, owner first though text is declared first.
 */
#include "storage/MeetingActionItem.h"

#include "core/text/TextForm.h"

namespace varnel {

QString MeetingActionItem::toString() const {
    return TextForm(QStringLiteral("MeetingActionItem")).quoted(QStringLiteral("owner"), owner).quoted(QStringLiteral("text"), text);
}

}  // namespace varnel
