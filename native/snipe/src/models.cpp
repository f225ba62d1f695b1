/*
 * Loads the two ONNX models through the ONNX Runtime C API and runs them. The constructor sets up
 * environment, options and memory info, opens both sessions and checks their input and output
 * names, so a wrong model is refused at load time. Afterwards speechProbabilities steps through a
 * channel in sequence, carrying the detector's state along, while embed runs one batch in a single
 * call. Failures surface as ModelError, with the runtime's own message where it gave one.
 */
#include "models.h"

#include "log.h"

#include <onnxruntime_session_options_config_keys.h>

#include <algorithm>
#include <cstring>

namespace snipe {
namespace {

// Consumes the status. The text is copied first because the message belongs to the status and dies
// with it.
std::string takeMessage(const OrtApi* api, OrtStatus* st) {
    const char* m = api->GetErrorMessage(st);
    std::string text = m ? m : "unknown";
    api->ReleaseStatus(st);
    return text;
}

// Samples of the preceding audio placed before each step, making the detector's input 64 + 512 =
// 576 samples long.
constexpr int kContext = 64;
constexpr int kStateSize = 2 * 128;

}  // namespace

Models::Models(const char* segmentationPath, const char* embeddingPath, int threads) {
    api_ = kestrel::ortApi();
    if (!api_) throw ModelError{"the ONNX Runtime API table is not available"};
    // A constructor that throws never reaches its destructor, so each failing path from here on
    // calls release() itself. The message is taken before that.
    auto check = [&](OrtStatus* st, const char* what) {
        if (st) {
            const std::string m = takeMessage(api_, st);
            release();
            throw ModelError{std::string(what) + ": " + m};
        }
    };
    check(api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "snipe", &env_), "CreateEnv");
    check(api_->CreateSessionOptions(&options_), "CreateSessionOptions");
    check(api_->SetIntraOpNumThreads(options_, kestrel::intraOpThreads(threads)), "SetIntraOpNumThreads");
    check(api_->SetInterOpNumThreads(options_, 1), "SetInterOpNumThreads");
    // With spinning off, idle worker threads block instead of burning CPU while they wait for
    // work.
    check(api_->AddSessionConfigEntry(options_, kOrtSessionOptionsConfigAllowIntraOpSpinning, "0"), "spinning");
    check(api_->SetSessionGraphOptimizationLevel(options_, ORT_ENABLE_ALL), "optimisation level");
    check(api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_), "CreateCpuMemoryInfo");
    check(api_->CreateSession(env_, segmentationPath, options_, &segmentation_), "segmentation model");
    check(api_->CreateSession(env_, embeddingPath, options_, &embedding_), "embedding model");
    // The comparison covers order as well as names, so a model with the same inputs listed
    // differently is refused too.
    const std::vector<std::string> segIn{"input", "state", "sr"}, segOut{"output", "stateN"};
    const std::vector<std::string> embIn{"mels"}, embOut{"embedding"};
    if (kestrel::sessionIoNames(api_, segmentation_, true) != segIn || kestrel::sessionIoNames(api_, segmentation_, false) != segOut) {
        release();
        throw ModelError{std::string("segmentation model: not a voice-activity model (inputs input, state, sr): ") + segmentationPath};
    }
    if (kestrel::sessionIoNames(api_, embedding_, true) != embIn || kestrel::sessionIoNames(api_, embedding_, false) != embOut) {
        release();
        throw ModelError{std::string("embedding model: not a speaker encoder (input mels, output embedding): ") + embeddingPath};
    }
}

Models::~Models() { release(); }

// Works on a partly built object, since it skips handles that were not created, and clearing them
// makes a second call harmless. If the API table was missing, every handle is still null and api_
// is not touched. The sessions go before the environment they were created in.
void Models::release() {
    if (embedding_) api_->ReleaseSession(embedding_);
    if (segmentation_) api_->ReleaseSession(segmentation_);
    if (memory_) api_->ReleaseMemoryInfo(memory_);
    if (options_) api_->ReleaseSessionOptions(options_);
    if (env_) api_->ReleaseEnv(env_);
    embedding_ = segmentation_ = nullptr;
    memory_ = nullptr;
    options_ = nullptr;
    env_ = nullptr;
}

std::vector<float> Models::speechProbabilities(const float* x, size_t n) {
    // Rounds up, so 1000 samples give 2 steps; an empty channel gives none and returns an empty
    // vector.
    const size_t steps = (n + kStep - 1) / kStep;
    std::vector<float> probs(steps, 0.0f);
    float input[kContext + kStep] = {};
    float state[kStateSize] = {};
    int64_t rate = 16000;
    const int64_t inputShape[2] = {1, kContext + kStep};
    const int64_t stateShape[3] = {2, 1, 128};
    static const char* const kIn[3] = {"input", "state", "sr"};
    static const char* const kOut[2] = {"output", "stateN"};
    for (size_t s = 0; s < steps; ++s) {
        // Brings the last 64 samples of the previous window to the front as context; on the first
        // step they are zeros. This must happen before the new samples overwrite the buffer.
        std::memmove(input, input + kStep, sizeof(float) * kContext);
        const size_t from = s * kStep;
        // With 1000 samples the second step starts at 512 and takes 488; the fill below zeroes the
        // remaining 24, which would otherwise still hold audio from the step before.
        const size_t take = std::min<size_t>(kStep, n - from);
        std::memcpy(input + kContext, x + from, sizeof(float) * take);
        std::fill(input + kContext + take, input + kContext + kStep, 0.0f);
        kestrel::OrtValues in(api_, 3), out(api_, 2);
        in[0] = kestrel::wrapTensor(api_, memory_, input, sizeof input, inputShape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        in[1] = kestrel::wrapTensor(api_, memory_, state, sizeof state, stateShape, 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        // The rate goes in as a scalar, hence no shape and zero dimensions.
        in[2] = kestrel::wrapTensor(api_, memory_, &rate, sizeof rate, nullptr, 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        if (!in[0] || !in[1] || !in[2]) throw ModelError{"segmentation: tensors could not be made"};
        if (OrtStatus* st = api_->Run(segmentation_, nullptr, kIn, in.cdata(), 3, kOut, 2, out.data()))
            throw ModelError{"segmentation: " + takeMessage(api_, st)};
        // Both sizes are checked before reading, because the copy below takes a full 256 floats of
        // state.
        if (kestrel::floatCount(api_, out[0]) < 1 || kestrel::floatCount(api_, out[1]) < kStateSize)
            throw ModelError{"segmentation: unexpected output shape"};
        probs[s] = static_cast<const float*>(kestrel::tensorData(api_, out[0]))[0];
        // The new state feeds the next step, so steps depend on each other and cannot be reordered
        // or run in parallel.
        std::memcpy(state, kestrel::tensorData(api_, out[1]), sizeof state);
    }
    return probs;
}

std::vector<float> Models::embed(const float* mels, size_t batch, size_t frames) {
    // The runtime only reads its inputs.
    float* data = const_cast<float*>(mels);
    kestrel::OrtValues inputs(api_, 1), outputs(api_, 1);
    // The element count and the shape describe the same buffer and must agree; the 40 is the band
    // count of the mel frames.
    inputs[0] = kestrel::wrapFloats(api_, memory_, data, batch * frames * 40,
                                    {static_cast<int64_t>(batch), static_cast<int64_t>(frames), 40});
    if (!inputs[0]) throw ModelError{"embedding: tensor could not be made"};
    static const char* const kIn[1] = {"mels"};
    static const char* const kOut[1] = {"embedding"};
    if (OrtStatus* st = api_->Run(embedding_, nullptr, kIn, inputs.cdata(), 1, kOut, 1, outputs.data()))
        throw ModelError{"embedding: " + takeMessage(api_, st)};
    const size_t want = batch * kEmbedding;
    // Demands an exact match: 3 windows must yield 768 floats, or the caller would split the
    // embeddings at the wrong places.
    if (kestrel::floatCount(api_, outputs[0]) != want) throw ModelError{"embedding: unexpected output shape"};
    const float* e = static_cast<const float*>(kestrel::tensorData(api_, outputs[0]));
    // Copied out, so the result does not depend on the lifetime of the output tensor.
    return std::vector<float>(e, e + want);
}

}  // namespace snipe
