/*
 * Hands each window straight to the engine, held by reference, so the engine must outlive this
 * object.
 */
#include "stt/LongSessionDecoder.h"

#include "stt/RealtimeWhisper.h"

namespace varnel {

WhisperDecodeResult LongSessionDecoder::decode(std::span<const float> samples, std::chrono::microseconds offset,
                                               const std::optional<QString>& prompt) {
    return engine_.decodeWindow(samples, offset, prompt);
}

}  // namespace varnel
