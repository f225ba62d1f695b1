#pragma once

#include <QString>

namespace varnel {

// One task from a meeting summary; owner is empty when nobody was named.
struct MeetingActionItem {
    QString text;
    QString owner;

    // MeetingActionItem(owner="…", text="…")
    QString toString() const;

    friend bool operator==(const MeetingActionItem&, const MeetingActionItem&) = default;
};

}  // namespace varnel
