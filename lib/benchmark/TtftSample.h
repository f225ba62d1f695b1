#pragma once

#include "core/Json.h"

#include <QtGlobal>

namespace varnel {

// One time-to-first-text measurement: from the audio start (speech began,
// or the previous final) to the first non-blank partial after it, both in
// milliseconds since the epoch.
struct TtftSample {
    qint64 audioStartMs = 0;
    qint64 firstPartialMs = 0;

    qint64 ttftMs() const { return firstPartialMs - audioStartMs; }
    OrderedJson toJson() const;
    bool operator==(const TtftSample&) const = default;
};

}  // namespace varnel
