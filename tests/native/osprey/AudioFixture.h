// Helpers for tests that run against the private PulseAudio server of
// tests/fixtures/pulse: the fixture check, WAV files, playback and spectra.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "osprey.h"

namespace osprey_test {

// Empty when the PulseAudio fixture is up; otherwise why it is not.
std::string pulseFixtureProblem();

// A sink name exported by the fixture ("" when unset).
std::string fixtureEnv(const char* name);

// A fresh folder under /tmp, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// 32-bit float mono WAV.
void writeFloatWav(const std::string& path, int rate, const std::vector<float>& samples);
// 16-bit PCM WAV (mono or the first channel) into floats; false when unreadable.
bool readPcm16Wav(const std::string& path, int& rate, std::vector<float>& samples);

// paplay of one file, to a sink ("" = the default sink); killed with the object.
class Player {
public:
    Player(const std::string& file, const std::string& sink);
    ~Player();
    bool started() const { return pid_ > 0; }
    // Waits for the end of playback; true when paplay exited with 0.
    bool wait();

private:
    pid_t pid_ = -1;
};

// Runs a command line through /bin/sh; true on exit status 0.
bool runShell(const std::string& command);

// The frequency of the strongest DFT bin of a block (bins of rate/n Hz).
double peakFrequency(const std::vector<float>& block, int rate);

std::vector<float> sine(int n, double hz, int rate, float amplitude);

// A capture context that is stopped and freed with the test.
struct CaptureHandle {
    void* p = nullptr;
    CaptureHandle() = default;
    CaptureHandle(const CaptureHandle&) = delete;
    CaptureHandle& operator=(const CaptureHandle&) = delete;
    ~CaptureHandle() {
        if (p) {
            wrapper_audio_stop(p);
            wrapper_audio_free(p);
        }
    }
};

}  // namespace osprey_test

// Fails the test (loudly, never skips) when the PulseAudio fixture is missing.
#define REQUIRE_PULSE_FIXTURE()                                                     \
    do {                                                                            \
        std::string problem__ = osprey_test::pulseFixtureProblem();                 \
        ASSERT_TRUE(problem__.empty())                                              \
            << problem__                                                            \
            << " — run through scripts/test or tests/fixtures/pulse/with-pulse.sh"; \
    } while (0)
