/*
 * Turns audio samples into text with an encoder and a decoder run through ONNX Runtime. Creation
 * loads the token list first, since the fixed prompt is built from its ids, then sets up the
 * feature front end, the runtime objects and both sessions, and checks the names of the models'
 * inputs and outputs. Recognition computes mel features, runs the encoder once, then runs the
 * decoder step by step on the growing token list until the end token or the limit. Failures leave
 * a log line or an error code, and the destructor releases whatever had been made by then.
 */
#include "recogniser.h"

#include "log.h"
#include "mel.h"
#include "ort_util.h"
#include "plover.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>

namespace plover {

using kestrel::kOrtApiVersion;
using kestrel::ortApi;
using kestrel::OrtValues;

namespace {

// The message belongs to the status, so it is copied before the release. The status must not be
// used after this call.
std::string takeMessage(const OrtApi* api, OrtStatus* status) {
    std::string text = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return text;
}

// The tensor points at the caller's buffer and copies nothing, so the buffer must stay alive and
// unmoved until the last run that uses the value. The size is in bytes, not elements. Null means
// failure, already logged.
OrtValue* wrap(const OrtApi* api, const OrtMemoryInfo* memory, void* data, std::size_t bytes,
               const std::vector<int64_t>& shape, ONNXTensorElementDataType type) {
    OrtValue* value = nullptr;
    if (OrtStatus* st = api->CreateTensorWithDataAsOrtValue(memory, data, bytes, shape.data(), shape.size(), type,
                                                            &value)) {
        logLine("tensor: %s", takeMessage(api, st).c_str());
        return nullptr;
    }
    return value;
}

// An empty result stands for a failed query as well as for an element type other than float, so a
// caller that checks the rank has checked the type too.
std::vector<int64_t> shapeOf(const OrtApi* api, const OrtValue* value) {
    std::vector<int64_t> shape;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* st = api->GetTensorTypeAndShape(value, &info)) {
        api->ReleaseStatus(st);
        return shape;
    }
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    OrtStatus* st = api->GetTensorElementType(info, &type);
    // Each query runs only when the one before succeeded, so there is at most one status to
    // release below.
    if (!st) st = api->GetDimensionsCount(info, &rank);
    if (!st && type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        shape.resize(rank);
        st = api->GetDimensions(info, shape.data(), rank);
    }
    if (st) {
        api->ReleaseStatus(st);
        shape.clear();
    }
    api->ReleaseTensorTypeAndShapeInfo(info);
    return shape;
}

// Opening the file beforehand lets a missing model be reported apart from one the runtime rejects.
bool fileReadable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

}  // namespace

std::unique_ptr<Recogniser> Recogniser::create(const Settings& settings) {
    // The constructor is private, which rules out std::make_unique. The nothrow form turns a
    // failed allocation into the null tested next.
    std::unique_ptr<Recogniser> r(new (std::nothrow) Recogniser());
    if (!r) {
        logLine("init: out of memory");
        return nullptr;
    }
    // When opening fails half-way, the destructor of r frees the members set so far.
    if (!r->open(settings)) return nullptr;
    return r;
}

// Works on a partly opened object: members start null and null ones are skipped. Without api_ no
// runtime object can exist, because open() sets it before creating any. The sessions go before the
// environment they were created in.
Recogniser::~Recogniser() {
    std::free(fft_);
    if (!api_) return;
    if (decoder_) api_->ReleaseSession(decoder_);
    if (encoder_) api_->ReleaseSession(encoder_);
    if (memory_) api_->ReleaseMemoryInfo(memory_);
    if (options_) api_->ReleaseSessionOptions(options_);
    if (env_) api_->ReleaseEnv(env_);
}

bool Recogniser::openSession(const std::string& path, const char* what, OrtSession** out) {
    if (!fileReadable(path)) {
        logLine("init: the %s model %s is missing or unreadable", what, path.c_str());
        return false;
    }
    // On failure the slot is set back to null so that the destructor does not release a session
    // that was never made.
    if (OrtStatus* st = api_->CreateSession(env_, path.c_str(), options_, out)) {
        *out = nullptr;
        logLine("init: the %s model %s cannot be loaded: %s", what, path.c_str(), takeMessage(api_, st).c_str());
        return false;
    }
    return true;
}

// Makes a wrong model fail at load time instead of in the first run. Extra outputs are accepted,
// since a run asks for outputs by name, but extra inputs are not, since recognise() would leave
// them unfed.
bool Recogniser::checkNames(OrtSession* session, const char* what, const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs) {
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* st = api_->GetAllocatorWithDefaultOptions(&allocator)) {
        logLine("init: %s", takeMessage(api_, st).c_str());
        return false;
    }
    for (const bool input : {true, false}) {
        const std::vector<std::string>& want = input ? inputs : outputs;
        size_t count = 0;
        OrtStatus* st = input ? api_->SessionGetInputCount(session, &count) : api_->SessionGetOutputCount(session, &count);
        if (st) {
            logLine("init: %s", takeMessage(api_, st).c_str());
            return false;
        }
        std::vector<std::string> got;
        for (size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            st = input ? api_->SessionGetInputName(session, i, allocator, &name)
                       : api_->SessionGetOutputName(session, i, allocator, &name);
            if (st) {
                logLine("init: %s", takeMessage(api_, st).c_str());
                return false;
            }
            // The name comes from the runtime's allocator, so it is copied first and then handed
            // back to the same allocator.
            got.emplace_back(name);
            if (OrtStatus* freed = api_->AllocatorFree(allocator, name)) api_->ReleaseStatus(freed);
        }
        for (const std::string& name : want) {
            if (std::find(got.begin(), got.end(), name) == got.end()) {
                logLine("init: the %s model has no %s \"%s\"", what, input ? "input" : "output", name.c_str());
                return false;
            }
        }
        // All wanted names were found above, so a different count means surplus inputs: a decoder
        // with a third input gives 3 against 2 and is refused.
        if (input && got.size() != want.size()) {
            logLine("init: the %s model takes %zu inputs, not %zu", what, got.size(), want.size());
            return false;
        }
    }
    return true;
}

// Returning false at any point is enough for cleanup, because each resource is stored in its
// member as soon as it exists.
bool Recogniser::open(const Settings& s) {
    try {
        auto tokens = Tokens::load(s.tokensPath.c_str());
        if (!tokens) return false;
        tokens_ = std::make_unique<Tokens>(std::move(*tokens));
        const int64_t source = tokens_->languageId(s.sourceLanguage);
        const int64_t target = tokens_->languageId(s.targetLanguage);
        // languageId() gives -1 for an unknown code. If both are unknown, the source language is
        // the one named.
        if (source < 0 || target < 0) {
            logLine("init: the model has no language \"%s\"", (source < 0 ? s.sourceLanguage : s.targetLanguage).c_str());
            return false;
        }
        // The decoder sees these four ids by position, so their order matters: start, source
        // language, target language, punctuation choice.
        prompt_ = {tokens_->start(), source, target, s.punctuation ? tokens_->punctuation() : tokens_->noPunctuation()};
        maxTokens_ = s.maxTokens;
        filterbank_ = kestrel::createMelFilterbankSlaney();
    } catch (const std::bad_alloc&) {
        logLine("init: out of memory");
        return false;
    }
    // With no buffer passed in, kiss_fftr allocates the configuration itself, which is why the
    // destructor frees it. The 0 selects the forward transform.
    fft_ = kiss_fftr_alloc(kestrel::kNfft, 0, nullptr, nullptr);
    if (!fft_) {
        logLine("init: no FFT of %d points", kestrel::kNfft);
        return false;
    }
    api_ = ortApi();
    if (!api_) {
        logLine("init: ONNX Runtime offers no API version %u", kOrtApiVersion);
        return false;
    }
    if (OrtStatus* st = api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "plover", &env_)) {
        env_ = nullptr;
        logLine("init: CreateEnv: %s", takeMessage(api_, st).c_str());
        return false;
    }
    if (OrtStatus* st = api_->CreateSessionOptions(&options_)) {
        options_ = nullptr;
        logLine("init: CreateSessionOptions: %s", takeMessage(api_, st).c_str());
        return false;
    }
    // The setting is used directly as an index, so it must lie in 0 to 3; the default of 3 picks
    // ORT_ENABLE_ALL.
    static const GraphOptimizationLevel kLevels[] = {ORT_DISABLE_ALL, ORT_ENABLE_BASIC, ORT_ENABLE_EXTENDED,
                                                     ORT_ENABLE_ALL};
    for (OrtStatus* st : {api_->SetIntraOpNumThreads(options_, s.intraThreads),
                          api_->SetInterOpNumThreads(options_, s.interThreads),
                          api_->SetSessionGraphOptimizationLevel(options_, kLevels[s.optimisation])}) {
        if (st) {
            logLine("init: session options: %s", takeMessage(api_, st).c_str());
            return false;
        }
    }
    if (OrtStatus* st = api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_)) {
        memory_ = nullptr;
        logLine("init: CreateCpuMemoryInfo: %s", takeMessage(api_, st).c_str());
        return false;
    }
    if (!openSession(s.encoderPath, "encoder", &encoder_) || !openSession(s.decoderPath, "decoder", &decoder_))
        return false;
    // These names must stay in step with the name arrays passed to Run in recognise().
    if (!checkNames(encoder_, "encoder", {"features", "feature_lengths"}, {"encoder_out", "encoder_lengths"}) ||
        !checkNames(decoder_, "decoder", {"tokens", "encoder_out"}, {"logits"}))
        return false;
    return true;
}

// The text is cleared first and assigned only at the very end, so it is empty on every error code.
int Recogniser::recognise(const float* samples, int n, std::string& text) {
    text.clear();
    int frames = 0;
    std::vector<float> features;  // frame-major (T, 128)
    try {
        const std::vector<float> bands =
            kestrel::computeNemotronFeatures(samples, n, filterbank_.data(), fft_, &frames);
        // Input that yields no frame is a success with empty text; neither model runs.
        if (frames == 0) return PLOVER_OK;
        features.resize(bands.size());
        constexpr int kBands = kestrel::kNemotronMels;
        // The front end stores whole bands one after another, while the encoder wants whole
        // frames. With 300 frames and 128 bands, band 2 of frame 5 moves from index 2 * 300 + 5 =
        // 605 to 5 * 128 + 2 = 642.
        for (int b = 0; b < kBands; ++b)
            for (int t = 0; t < frames; ++t)
                features[static_cast<std::size_t>(t) * kBands + b] = bands[static_cast<std::size_t>(b) * frames + t];
    } catch (const std::bad_alloc&) {
        logLine("process: out of memory");
        return PLOVER_ERR_MEMORY;
    }

    // Kept in a named variable because the tensor below refers to its address during the run.
    int64_t featureLength = frames;
    OrtValues encoderIn(api_, 2), encoderOut(api_, 2);
    encoderIn[0] = wrap(api_, memory_, features.data(), features.size() * sizeof(float),
                        {1, frames, kestrel::kNemotronMels}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    encoderIn[1] = wrap(api_, memory_, &featureLength, sizeof featureLength, {1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!encoderIn[0] || !encoderIn[1]) return PLOVER_ERR_ENCODER;
    static const char* const kEncoderIn[] = {"features", "feature_lengths"};
    static const char* const kEncoderOut[] = {"encoder_out", "encoder_lengths"};
    if (OrtStatus* st = api_->Run(encoder_, nullptr, kEncoderIn, encoderIn.data(), 2, kEncoderOut, 2,
                                  encoderOut.data())) {
        logLine("process: encoder run: %s", takeMessage(api_, st).c_str());
        return PLOVER_ERR_ENCODER;
    }
    const std::vector<int64_t> encoded = shapeOf(api_, encoderOut[0]);
    // The decoder needs one batch item with at least one encoded frame. A non-float output arrives
    // here as an empty shape and fails the same test.
    if (encoded.size() != 3 || encoded[0] != 1 || encoded[1] < 1) {
        logLine("process: the encoder gave no (1, T', D) float output");
        return PLOVER_ERR_ENCODER;
    }

    static const char* const kDecoderIn[] = {"tokens", "encoder_out"};
    static const char* const kDecoderOut[] = {"logits"};
    // The decoder input starts with the prompt, while the new ids are also gathered separately so
    // that the prompt never reaches the text.
    std::vector<int64_t> tokens = prompt_;
    std::vector<int64_t> generated;
    try {
        // Reserving for the longest case, 4 + 256 = 260 ids by default, means the appends in the
        // loop, which sits outside any try block, never allocate.
        tokens.reserve(prompt_.size() + static_cast<std::size_t>(maxTokens_));
        generated.reserve(static_cast<std::size_t>(maxTokens_));
    } catch (const std::bad_alloc&) {
        return PLOVER_ERR_MEMORY;
    }
    // Greedy decoding: each step feeds the whole sequence again and adds the single best next id.
    // Reaching the limit is not an error; the ids gathered so far become the text.
    for (int step = 0; step < maxTokens_; ++step) {
        OrtValues decoderIn(api_, 1), decoderOut(api_, 1);
        decoderIn[0] = wrap(api_, memory_, tokens.data(), tokens.size() * sizeof(int64_t),
                            {1, static_cast<int64_t>(tokens.size())}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        if (!decoderIn[0]) return PLOVER_ERR_DECODER;
        // The encoder output is computed once and lent to every step; only the token tensor is
        // made anew, because its length grows.
        const OrtValue* inputs[] = {decoderIn[0], encoderOut[0]};
        if (OrtStatus* st = api_->Run(decoder_, nullptr, kDecoderIn, inputs, 2, kDecoderOut, 1, decoderOut.data())) {
            logLine("process: decoder run: %s", takeMessage(api_, st).c_str());
            return PLOVER_ERR_DECODER;
        }
        const std::vector<int64_t> shape = shapeOf(api_, decoderOut[0]);
        if (shape.size() != 3 || shape[0] != 1 || shape[1] != static_cast<int64_t>(tokens.size()) || shape[2] < 1) {
            logLine("process: the decoder gave no (1, %zu, V) float logits", tokens.size());
            return PLOVER_ERR_DECODER;
        }
        float* logits = nullptr;
        if (OrtStatus* st = api_->GetTensorMutableData(decoderOut[0], reinterpret_cast<void**>(&logits))) {
            logLine("process: logits: %s", takeMessage(api_, st).c_str());
            return PLOVER_ERR_DECODER;
        }
        // There is one row of scores per input token, and only the last row predicts the next one.
        // With 4 tokens and 5000 scores per row it starts at 3 * 5000 = 15000.
        const float* last = logits + static_cast<std::size_t>(shape[1] - 1) * static_cast<std::size_t>(shape[2]);
        // The position within the row is the token id. On equal scores the lowest id wins.
        const int64_t next = std::max_element(last, last + shape[2]) - last;
        // Leaving before the appends keeps the end token out of the result.
        if (next == tokens_->end()) break;
        tokens.push_back(next);
        generated.push_back(next);
    }
    try {
        text = tokens_->text(generated);
    } catch (const std::bad_alloc&) {
        return PLOVER_ERR_MEMORY;
    }
    return PLOVER_OK;
}

}  // namespace plover
