// One loaded canary model: the ONNX Runtime sessions of its encoder and
// decoder, the token list, the decoding settings and the feature front end.
#pragma once

#include "tokens.h"

#include <kiss_fftr.h>
#include <onnxruntime_c_api.h>

#include <memory>
#include <string>
#include <vector>

namespace plover {

struct Settings {
    std::string encoderPath, decoderPath, tokensPath;
    std::string sourceLanguage, targetLanguage;
    int intraThreads = 2;
    bool punctuation = true;
    int maxTokens = 256;
    int interThreads = 1;
    int optimisation = 3;
};

class Recogniser {
public:
    // None, after a "[plover] ..." line, when anything cannot be loaded.
    static std::unique_ptr<Recogniser> create(const Settings& settings);
    ~Recogniser();
    Recogniser(const Recogniser&) = delete;
    Recogniser& operator=(const Recogniser&) = delete;

    // One of the PLOVER_* codes; on PLOVER_OK `text` holds the result.
    int recognise(const float* samples, int n, std::string& text);

private:
    Recogniser() = default;
    bool open(const Settings& settings);
    bool openSession(const std::string& path, const char* what, OrtSession** out);
    bool checkNames(OrtSession* session, const char* what, const std::vector<std::string>& inputs,
                    const std::vector<std::string>& outputs);

    const OrtApi* api_ = nullptr;
    OrtEnv* env_ = nullptr;
    OrtSessionOptions* options_ = nullptr;
    OrtMemoryInfo* memory_ = nullptr;
    OrtSession* encoder_ = nullptr;
    OrtSession* decoder_ = nullptr;
    kiss_fftr_cfg fft_ = nullptr;
    std::vector<float> filterbank_;
    std::unique_ptr<Tokens> tokens_;
    std::vector<int64_t> prompt_;
    int maxTokens_ = 256;
};

}  // namespace plover
