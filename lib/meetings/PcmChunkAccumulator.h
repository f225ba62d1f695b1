#pragma once

#include <QList>

namespace varnel {

// The raw blocks of the system channel's current speech burst, in arrival
// order, while pending (from speech start to speech end).
class PcmChunkAccumulator {
public:
    // Not pending, no blocks.
    void reset();
    // Keeps the block only while pending.
    void append(const QList<float>& block);
    // Every block joined in arrival order; the list is emptied.
    QList<float> drain();

    bool pending = false;
    qsizetype blockCount() const { return blocks_.size(); }

private:
    QList<QList<float>> blocks_;
};

}  // namespace varnel
