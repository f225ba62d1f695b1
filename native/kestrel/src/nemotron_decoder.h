// The decoder of the cache-aware streaming transducer family: an LSTM
// prediction network addressed by the names its graph declares (four inputs,
// four outputs) and a joiner ("encoder_outputs", "decoder_outputs" ->
// "outputs"). At most ten tokens per frame; special markers ("<…>") advance
// the prediction network but write no text. Stateless between calls.
#pragma once

#include "transducer_decoder.h"

namespace kestrel {

// True for a token of at least two bytes that begins with "<" and ends with ">".
bool is_special_token(const char* token);

class NemoRnntTransducerDecoder : public TransducerDecoder {
public:
    using TransducerDecoder::TransducerDecoder;
    std::string decodeGreedy(const float* enc, int frames, int dim) override;
    std::string decodeStreaming(const float* enc, int frames, int dim) override { return decodeGreedy(enc, frames, dim); }
    void resetState() override {}
};

}  // namespace kestrel
