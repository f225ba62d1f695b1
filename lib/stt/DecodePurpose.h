#pragma once

namespace varnel {

// What a short dictation decode is for: a preview (shown while the user
// speaks, cheap, may be cut short) or the final text.
enum class DecodePurpose { preview, final };

}  // namespace varnel
