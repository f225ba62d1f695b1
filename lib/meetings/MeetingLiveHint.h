#pragma once

#include <QString>

namespace varnel {

// What the other side of a meeting just said: the trimmed, non-empty text of
// one recognised burst of the system channel.
struct MeetingLiveHint {
    QString text;
};

}  // namespace varnel
