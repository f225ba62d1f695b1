/*
 * Supplies the default session opening, which ignores prefilled audio and starts.
 */
#include "stt/WhisperStrategy.h"

namespace varnel {

WhisperStrategy::~WhisperStrategy() = default;

void WhisperStrategy::openSession(std::optional<std::vector<float>>) { start(); }

}  // namespace varnel
