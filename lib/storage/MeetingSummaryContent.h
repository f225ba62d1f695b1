#pragma once

#include "storage/MeetingActionItem.h"

#include <QList>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace varnel {

// The language model's summary of a meeting, stored as JSON text (no
// spaces) in the summary column.
struct MeetingSummaryContent {
    QString paragraph;
    QStringList bullets;
    QList<MeetingActionItem> actionItems;

    // True when the trimmed paragraph is empty and there are no bullets and
    // no action items.
    bool isEmpty() const { return paragraph.trimmed().isEmpty() && bullets.isEmpty() && actionItems.isEmpty(); }

    // {"paragraph":…,"bullets":[…],"actionItems":[{"text":…,"owner":…}]}
    QString toJson() const;
    // None for NULL or empty text and for any parse or type error.
    static std::optional<MeetingSummaryContent> fromJson(const QVariant& text);

    friend bool operator==(const MeetingSummaryContent&, const MeetingSummaryContent&) = default;
};

}  // namespace varnel
