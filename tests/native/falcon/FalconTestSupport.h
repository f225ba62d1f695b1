#pragma once

#include "falcon.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace varnel::test {

// Records what libfalcon posts: the post function of the tests. One
// recorder is current at a time.
class PostRecorder {
public:
    PostRecorder();
    ~PostRecorder();
    static bool post(int64_t port, HotkeyEventMessage* message);

    // The values posted so far (1 down, 0 up).
    std::vector<int64_t> values() const;
    // Waits up to timeoutMs for at least count posts; the values then.
    std::vector<int64_t> waitFor(size_t count, int timeoutMs = 10000) const;
    std::vector<int64_t> ports() const;
    std::vector<int32_t> kinds() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<int64_t> values_;
    std::vector<int64_t> ports_;
    std::vector<int32_t> kinds_;
};

// Sends standard error (the library's lines) to a file while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string text() const;
    // Waits up to timeoutMs for the text to appear.
    bool waitFor(const std::string& text, int timeoutMs = 10000) const;
    int count(const std::string& text) const;

private:
    std::string path_;
    int saved_ = -1;
};

// Sets an environment variable for the guard's life (nullptr: unset).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Voluntary plus involuntary context switches of the listener thread
// ("hotkey-listener") of this process; -1 when there is none.
long listenerSwitches();

void sleepMs(int ms);

}  // namespace varnel::test
