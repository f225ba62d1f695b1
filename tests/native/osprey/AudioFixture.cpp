/*
 * Gives audio tests their surroundings: a check that the PulseAudio fixture is usable, temporary
 * folders, WAV files in and out, a playback process and simple signal tools. A test can generate a
 * sine, write it as a float WAV and play it into a sink through Player. A recording can then be
 * read back as 16-bit PCM and its strongest frequency measured. TempDir and Player clean up in
 * their destructors.
 */
#include "AudioFixture.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace osprey_test {

std::string fixtureEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Returns an empty string when the fixture is usable, otherwise the reason. The variables are
// checked before the server is contacted.
std::string pulseFixtureProblem() {
    for (const char* name : {"PULSE_SERVER", "ALSA_CONFIG_PATH", "VARNEL_PULSE_MIC_SINK", "VARNEL_PULSE_OUT_SINK"}) {
        if (fixtureEnv(name).empty()) return std::string("PulseAudio fixture missing: ") + name + " is not set";
    }
    if (!runShell("pactl info >/dev/null 2>&1")) return "PulseAudio fixture server at " + fixtureEnv("PULSE_SERVER") + " does not answer";
    return "";
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/osprey-test.XXXXXX";
    const char* p = mkdtemp(tmpl);
    // If no folder can be made the path falls back to /tmp itself, which is why the destructor
    // checks the prefix before it deletes anything.
    path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
    if (path_.rfind("/tmp/osprey-test.", 0) == 0) runShell("rm -rf '" + path_ + "'");
}

namespace {
void put32(std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); }
void put16(std::ofstream& f, uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); }
}  // namespace

void writeFloatWav(const std::string& path, int rate, const std::vector<float>& samples) {
    std::ofstream f(path, std::ios::binary);
    uint32_t data = static_cast<uint32_t>(samples.size() * 4);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36.
    put32(f, 36 + data);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 3);  // IEEE float
    put16(f, 1);
    put32(f, static_cast<uint32_t>(rate));
    put32(f, static_cast<uint32_t>(rate * 4));
    put16(f, 4);
    put16(f, 32);
    f.write("data", 4);
    put32(f, data);
    f.write(reinterpret_cast<const char*>(samples.data()), data);
}

// Walks the chunks until the data chunk. The format chunk must come first, since channels and bits
// are needed to read the samples.
bool readPcm16Wav(const std::string& path, int& rate, std::vector<float>& samples) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
    size_t pos = 12;
    int channels = 0, bits = 0;
    rate = 0;
    samples.clear();
    while (pos + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, &bytes[pos + 4], 4);
        const char* id = &bytes[pos];
        size_t body = pos + 8;
        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16 && body + 16 <= bytes.size()) {
            uint16_t ch, bps;
            uint32_t r;
            std::memcpy(&ch, &bytes[body + 2], 2);
            std::memcpy(&r, &bytes[body + 4], 4);
            std::memcpy(&bps, &bytes[body + 14], 2);
            channels = ch;
            rate = static_cast<int>(r);
            bits = bps;
        } else if (std::memcmp(id, "data", 4) == 0 && channels > 0 && bits == 16) {
            // A size of 0xffffffff means a length unknown when the header was written; the data
            // then runs to the end of the file.
            size_t end = std::min(bytes.size(), body + (size == 0xffffffffu ? bytes.size() : size));
            // Keeps only the first channel: with two channels the step is 4 bytes and the first 2
            // are read.
            for (size_t p = body; p + 2 * channels <= end; p += 2 * channels) {
                int16_t s;
                std::memcpy(&s, &bytes[p], 2);
                samples.push_back(s / 32768.0f);
            }
            return rate > 0;
        }
        // Chunks are padded to even length, so a body of 3 bytes is followed by one extra byte.
        pos = body + size + (size & 1);
    }
    return false;
}

Player::Player(const std::string& file, const std::string& sink) {
    std::vector<std::string> args = {"paplay"};
    if (!sink.empty()) args.push_back("--device=" + sink);
    args.push_back(file);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

bool Player::wait() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, 0);
    // The process is reaped, so its id may be reused; clearing it keeps the destructor from
    // signalling a stranger.
    pid_ = -1;
    return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stops playback that is still running and waits for it, so no zombie is left.
Player::~Player() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
}

bool runShell(const std::string& command) { return std::system(command.c_str()) == 0; }

double peakFrequency(const std::vector<float>& block, int rate) {
    const size_t n = block.size();
    double best = -1, bestHz = 0;
    // Starts at bin 1 so that a constant offset can't win. Blocks under four samples have no bin
    // to test and give 0.
    for (size_t k = 1; k < n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            double a = 2 * M_PI * static_cast<double>(k * i) / static_cast<double>(n);
            re += block[i] * std::cos(a);
            im -= block[i] * std::sin(a);
        }
        double mag = re * re + im * im;
        if (mag > best) {
            best = mag;
            // Bins are rate / n apart: with 480 samples at 48000 Hz, bin 10 is 1000 Hz.
            bestHz = static_cast<double>(k) * rate / static_cast<double>(n);
        }
    }
    return bestHz;
}

std::vector<float> sine(int n, double hz, int rate, float amplitude) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
    return v;
}

}  // namespace osprey_test
