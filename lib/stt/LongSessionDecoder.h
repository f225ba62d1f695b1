#pragma once

#include "stt/WhisperDecodeResult.h"

#include <QString>
#include <chrono>
#include <optional>
#include <span>

namespace varnel {

class RealtimeWhisper;

// The long session's decoder: one window through the engine's window
// decoder, exclusively (the engine's dispose waits for it).
class LongSessionDecoder {
public:
    explicit LongSessionDecoder(RealtimeWhisper& engine) : engine_(engine) {}
    WhisperDecodeResult decode(std::span<const float> samples, std::chrono::microseconds offset,
                               const std::optional<QString>& prompt = std::nullopt);

private:
    RealtimeWhisper& engine_;
};

}  // namespace varnel
