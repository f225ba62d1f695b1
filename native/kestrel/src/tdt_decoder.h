// The token-and-duration decoder: one decoder_joint graph whose "outputs"
// hold V + 1 token logits followed by duration logits (how many encoder
// frames to move on). At most five tokens in a row on one frame with
// duration 0. Stateless between calls.
#pragma once

#include "transducer_decoder.h"

namespace kestrel {

class TdtTransducerDecoder : public TransducerDecoder {
public:
    using TransducerDecoder::TransducerDecoder;
    std::string decodeGreedy(const float* enc, int frames, int dim) override;
    std::string decodeStreaming(const float* enc, int frames, int dim) override { return decodeGreedy(enc, frames, dim); }
    void resetState() override {}
};

}  // namespace kestrel
