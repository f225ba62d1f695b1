#pragma once

namespace varnel {

// The one animation length of every token set.
struct MotionTokens {
    int standardMs = 200;
    bool operator==(const MotionTokens&) const = default;
};

}  // namespace varnel
