// The RNNT decoder: a prediction network ("x", "h.1", "c.1" -> "dec", "h",
// "c") and a joint network ("enc", "dec" -> "joint") in two graphs, at most
// three tokens per encoder frame. Its streaming variant carries the
// prediction-network state in the context from one call to the next.
#pragma once

#include "transducer_decoder.h"

namespace kestrel {

class RnntTransducerDecoder : public TransducerDecoder {
public:
    using TransducerDecoder::TransducerDecoder;
    std::string decodeGreedy(const float* enc, int frames, int dim) override;
    std::string decodeStreaming(const float* enc, int frames, int dim) override;
    void resetState() override;

private:
    // The shared loop: starts from `token` and the state in h and c (H floats
    // each) and writes every emitted token's state back into them.
    std::string decode(const float* enc, int frames, int dim, float* h, float* c, int& token, bool streaming);
};

}  // namespace kestrel
