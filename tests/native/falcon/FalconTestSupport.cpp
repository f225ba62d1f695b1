/*
 * Gives the hotkey tests their means of observing the library: a recorder for posted messages, a
 * capture of standard error, environment guards and a context switch counter. Messages reach the
 * recorder through a static function that looks up the current instance under a global lock. Tests
 * then wait for a number of posts or for a text to appear, instead of sleeping for a guessed time.
 */
#include "FalconTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace varnel::test {

namespace {
// The post function is a plain function pointer without a context argument, so the recorder is
// found through this global.
PostRecorder* gCurrent = nullptr;
std::mutex gCurrentMutex;
}  // namespace

PostRecorder::PostRecorder() {
    std::lock_guard<std::mutex> lock(gCurrentMutex);
    gCurrent = this;
}

PostRecorder::~PostRecorder() {
    std::lock_guard<std::mutex> lock(gCurrentMutex);
    // A newer recorder may have taken over and must stay current. Holding the lock also means that
    // no post is still writing into this object when it goes.
    if (gCurrent == this) gCurrent = nullptr;
}

bool PostRecorder::post(int64_t port, HotkeyEventMessage* message) {
    std::lock_guard<std::mutex> lock(gCurrentMutex);
    if (!gCurrent) return false;
    {
        // Lock order is the global mutex, then the recorder's. One lock covers the three appends,
        // so equal indexes in the lists belong to the same post.
        std::lock_guard<std::mutex> inner(gCurrent->mutex_);
        gCurrent->values_.push_back(message->value);
        gCurrent->ports_.push_back(port);
        gCurrent->kinds_.push_back(message->kind);
    }
    // Still under the global lock, so the recorder cannot be destroyed between the append and the
    // wake-up.
    gCurrent->changed_.notify_all();
    return true;
}

std::vector<int64_t> PostRecorder::values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
}

std::vector<int64_t> PostRecorder::ports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ports_;
}

std::vector<int32_t> PostRecorder::kinds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinds_;
}

std::vector<int64_t> PostRecorder::waitFor(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // A timeout is no error: the caller gets what has arrived, fewer or more than count, and its
    // comparison with the full list fails.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return values_.size() >= count; });
    return values_;
}

StderrCapture::StderrCapture() {
    char pattern[] = "/tmp/varnel-stderr.XXXXXX";
    const int fd = ::mkstemp(pattern);
    path_ = pattern;
    // Text buffered earlier must go to the old target before descriptor 2 is switched. Switching
    // the descriptor rather than the stream also catches direct writes to it.
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    // Flushed before the switch back, or buffered lines would land in the restored output.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::unlink(path_.c_str());
}

std::string StderrCapture::text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool StderrCapture::waitFor(const std::string& t, int timeoutMs) const {
    for (int waited = 0;; waited += 10) {
        // Looks before checking the time, so a timeout of 0 still makes one check.
        if (text().find(t) != std::string::npos) return true;
        if (waited >= timeoutMs) return false;
        sleepMs(10);
    }
}

int StderrCapture::count(const std::string& t) const {
    const std::string all = text();
    int n = 0;
    for (size_t at = all.find(t); at != std::string::npos; at = all.find(t, at + t.size())) ++n;
    return n;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate getenv's pointer; had_ tells a
    // variable that was empty from one that was not set.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
}

long listenerSwitches() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    long result = -1;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps at most 15 characters of a thread name, and "hotkey-listener" has exactly
        // 15.
        if (name != "hotkey-listener") continue;
        std::ifstream status(base + "/status");
        std::string line;
        long total = 0;
        while (std::getline(status, line)) {
            // Both are tests for the start of the line, so "nonvoluntary" does not match the first
            // one. Counts of 12 and 3 give a total of 15.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
        result = total;
    }
    ::closedir(dir);
    return result;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace varnel::test
