// The decoder interface of the transducer families. A decoder reads its
// context's sessions, dimensions and vocabulary (it borrows the context and
// must not outlive it) and turns encoder output into text: the vocabulary
// strings of the emitted tokens, concatenated byte for byte.
//
// Encoder output is feature-major: feature k of frame t is enc[k * frames + t].
// The blank index of every transducer is the vocabulary's count V; indices at
// or above V count as blank.
#pragma once

#include <string>
#include <vector>

struct wrapper_stt_ctx;

namespace kestrel {

class TransducerDecoder {
public:
    explicit TransducerDecoder(wrapper_stt_ctx* ctx) : ctx_(ctx) {}
    virtual ~TransducerDecoder() = default;
    TransducerDecoder(const TransducerDecoder&) = delete;
    TransducerDecoder& operator=(const TransducerDecoder&) = delete;

    // From zero state and the blank symbol; keeps nothing between calls.
    virtual std::string decodeGreedy(const float* enc, int frames, int dim) = 0;
    // Text of this piece only; a decoder with streaming state continues it.
    virtual std::string decodeStreaming(const float* enc, int frames, int dim) = 0;
    virtual void resetState() = 0;

protected:
    // Frame t of `enc` as a contiguous vector of dim floats.
    static void frameColumn(const float* enc, int frames, int dim, int t, std::vector<float>& out) {
        out.resize(static_cast<size_t>(dim));
        for (int k = 0; k < dim; ++k) out[static_cast<size_t>(k)] = enc[static_cast<size_t>(k) * frames + t];
    }

    wrapper_stt_ctx* ctx_;
};

}  // namespace kestrel
