// Helpers of libkestrel's tests: standard error captured at fd 2, raw float
// files, and the tools (Python with onnx and numpy, espeak-ng, sox) the
// tests run.
#pragma once

#include <string>
#include <vector>

namespace kestrel::test {

// Redirects file descriptor 2 into a temporary file while alive.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Everything written to fd 2 so far.
    std::string text() const;
    int count(const std::string& needle) const;
    bool has(const std::string& needle) const { return count(needle) > 0; }

private:
    int saved_ = -1;
    std::string path_;
};

// A fresh temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command line; true when it exits 0.
bool run(const std::string& commandLine);
std::string quote(const std::string& s);

std::vector<float> readFloats(const std::string& path);
void writeFloats(const std::string& path, const std::vector<float>& values);
bool writeText(const std::string& path, const std::string& text);

// The folder of generated voice-activity probe models (a CTest fixture
// writes it before the tests run).
std::string probeModel(const std::string& name);

}  // namespace kestrel::test
