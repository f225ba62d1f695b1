// The two ONNX sessions of a context: the voice-activity segmentation and
// the speaker encoder.
#pragma once

#include "ort_util.h"

#include <memory>
#include <string>
#include <vector>

namespace snipe {

// Thrown by a failed model run; the exports turn it into SNIPE_ERR_MODEL.
struct ModelError {
    std::string what;
};

class Models {
public:
    // Throws ModelError when the runtime or either model cannot be loaded.
    Models(const char* segmentationPath, const char* embeddingPath, int threads);
    ~Models();
    Models(const Models&) = delete;
    Models& operator=(const Models&) = delete;

    // Speech probability of every 512-sample step of x[0..n) (the last step
    // zero-padded), from a fresh detector state.
    std::vector<float> speechProbabilities(const float* x, size_t n);
    // Embeddings (batch x 256) of batch windows of frames x 40 mels each.
    std::vector<float> embed(const float* mels, size_t batch, size_t frames);

    static constexpr int kStep = 512;
    static constexpr int kEmbedding = 256;

private:
    const OrtApi* api_ = nullptr;
    OrtEnv* env_ = nullptr;
    OrtSessionOptions* options_ = nullptr;
    OrtMemoryInfo* memory_ = nullptr;
    OrtSession* segmentation_ = nullptr;
    OrtSession* embedding_ = nullptr;
    void release();
};

}  // namespace snipe
