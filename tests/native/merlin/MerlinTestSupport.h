// Shared pieces of libmerlin's tests: the generated models and reference
// files, and standard error captured around a call.
#pragma once

#include <string>
#include <vector>

namespace merlin_test {

// A file of the generated model folder.
std::string modelPath(const std::string& name);
// Raw little-endian float32 values; fails the test when the file is missing.
std::vector<float> readF32(const std::string& name);
// The reference texts of texts.json by signal name.
std::string referenceText(const std::string& signal);

// Everything written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string take();

private:
    bool active_;
};

}  // namespace merlin_test
