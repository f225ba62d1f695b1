/*
 * Gathers audio blocks while the owner has pending set; drain() empties the list but leaves
 * pending as it was, whereas reset() clears both.
 */
#include "meetings/PcmChunkAccumulator.h"

namespace varnel {

void PcmChunkAccumulator::reset() {
    pending = false;
    blocks_.clear();
}

void PcmChunkAccumulator::append(const QList<float>& block) {
    if (pending) blocks_.append(block);
}

QList<float> PcmChunkAccumulator::drain() {
    // Sized first, so that joining allocates once.
    qsizetype total = 0;
    for (const auto& block : blocks_) total += block.size();
    QList<float> all;
    all.reserve(total);
    for (const auto& block : blocks_) all.append(block);
    blocks_.clear();
    return all;
}

}  // namespace varnel
