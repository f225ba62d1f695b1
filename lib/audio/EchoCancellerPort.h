#pragma once

#include "audio/AecResult.h"

#include <QList>

namespace varnel {

// Removes the far end (what the speakers played) from the near end (the
// microphone). Every failure degrades to the passthrough result, so callers
// never see an error from a missing or failing canceller.
class EchoCancellerPort {
public:
    virtual ~EchoCancellerPort() = default;
    // far and near are the same span of time, sample for sample.
    virtual AecResult cancelEcho(const QList<float>& far, const QList<float>& near, int sampleRate) = 0;
    // Frees the native state; the next call starts afresh.
    virtual void release() = 0;
};

}  // namespace varnel
