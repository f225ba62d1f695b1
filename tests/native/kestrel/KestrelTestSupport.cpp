/*
 * Gives tests temporary files and folders, a capture of standard error, shell helpers and raw
 * float files. The capture swaps descriptor 2 itself, so it also catches output written past the
 * C++ streams, by C code or child processes. Temporary paths live as long as the object that made
 * them. Setup failures are recorded with ADD_FAILURE, which marks the test failed but lets it run
 * on.
 */
#include "KestrelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kestrel::test {

StderrCapture::StderrCapture() {
    char name[] = "/tmp/kestrel-stderr.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return;
    }
    path_ = name;
    // Flushed before the swap, so bytes already buffered reach the previous target and not the
    // capture file.
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, 2);
        close(saved_);
    }
    if (!path_.empty()) std::remove(path_.c_str());
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    // A separate open has its own read position, so reading from the start leaves fd 2's write
    // offset alone and capture continues.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int StderrCapture::count(const std::string& needle) const {
    const std::string t = text();
    int n = 0;
    // Matches don't overlap: "aa" is found twice in "aaaa".
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + needle.size())) ++n;
    return n;
}

TempDir::TempDir() {
    char name[] = "/tmp/kestrel-test.XXXXXX";
    if (!mkdtemp(name)) ADD_FAILURE() << "mkdtemp failed";
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string quote(const std::string& s) {
    std::string q = "'";
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool run(const std::string& commandLine) { return std::system(commandLine.c_str()) == 0; }

std::vector<float> readFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole floats only: 10 bytes give 2 values and the last 2 bytes are dropped.
    std::vector<float> v(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + v.size() * sizeof(float), reinterpret_cast<char*>(v.data()));
    return v;
}

void writeFloats(const std::string& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

std::string probeModel(const std::string& name) {
    const std::string path = std::string(KESTREL_PROBE_DIR) + "/" + name + ".onnx";
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << "missing probe model " << path
                      << ": the kestrel_probe_models test writes it (needs /usr/bin/python3 with python3-onnx)";
    }
    return path;
}

}  // namespace kestrel::test
