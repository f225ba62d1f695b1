/*
 * Finds and reads the generated model and reference files, reporting a missing one as a test
 * failure with an empty result, and wraps gtest's capture of standard error.
 */
#include "MerlinTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace merlin_test {

std::string modelPath(const std::string& name) { return std::string(MERLIN_MODELS) + "/" + name; }

std::vector<float> readF32(const std::string& name) {
    std::ifstream in(modelPath(name), std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "missing reference file " << modelPath(name) << " (the merlin_models fixture writes it)";
        return {};
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Bytes after the last whole float are dropped: 10 bytes give 2 values.
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

std::string referenceText(const std::string& signal) {
    std::ifstream in(modelPath("texts.json"));
    if (!in) {
        ADD_FAILURE() << "missing " << modelPath("texts.json");
        return {};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const std::string key = "\"" + signal + "\": \"";
    const size_t at = text.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no text for " << signal;
        return {};
    }
    const size_t from = at + key.size();
    // The value ends at the next quote, with no handling of escapes, so the texts must not contain
    // quotes.
    return text.substr(from, text.find('"', from) - from);
}

StderrCapture::StderrCapture() : active_(true) { testing::internal::CaptureStderr(); }

StderrCapture::~StderrCapture() {
    // Ends a capture that was never taken; gtest allows only one at a time, so the next one would
    // abort.
    if (active_) testing::internal::GetCapturedStderr();
}

std::string StderrCapture::take() {
    active_ = false;
    return testing::internal::GetCapturedStderr();
}

}  // namespace merlin_test
