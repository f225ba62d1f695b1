#pragma once

namespace varnel {

// What a short dictation decode is for: a preview (shown while the user
// speaks, cheap, may be cut short), the final text, or a speculative final
// (the final's decode of the audio so far, made at a pause while the key is
// still held; it becomes the final when no speech follows).
enum class DecodePurpose { preview, final, speculative };

}  // namespace varnel
