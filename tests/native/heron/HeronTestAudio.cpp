/*
 * Makes speech files by running espeak-ng and then sox as child processes, and reads WAV files
 * into float samples. Synthesis asks sox for the same rate, channel count and sample width that
 * the reader insists on. Failures come back as false or an empty vector, so callers must check
 * before using the result.
 */
#include "HeronTestAudio.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace heron::test {

const char* const kJfkText =
    "And so my fellow Americans, ask not what your country can do for you, ask what you can do for your country.";

namespace {

// The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Runs a program with arguments (no shell); true on exit status 0.
bool run(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        execvp(args[0], args.data());
        // Reached only if execvp fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<float> readWav16k(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return {};
    bool formatOk = false;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t size = u32(&b[pos + 4]);
        const size_t body = pos + 8;
        // A chunk that claims more bytes than the file holds rejects the whole file.
        if (body + size > b.size()) return {};
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && size >= 16) {
            formatOk = u16(&b[body]) == 1 && u16(&b[body + 2]) == 1 && u32(&b[body + 4]) == 16000 &&
                       u16(&b[body + 14]) == 16;
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            // The fmt chunk has to come before the data chunk.
            if (!formatOk) return {};
            std::vector<float> out(size / 2);
            for (size_t i = 0; i < out.size(); ++i) {
                // Maps -32768 to -1.0 and 32767 to just under 1.0.
                out[i] = static_cast<int16_t>(u16(&b[body + 2 * i])) / 32768.0f;
            }
            return out;
        }
        // Chunks are padded to even length: a 5-byte body at 20 puts the next header at 26.
        pos = body + size + (size & 1);
    }
    return {};
}

bool synthesize(const std::string& text, const std::string& voice, const std::string& path) {
    const std::string raw = path + ".espeak.wav";
    // sox runs only if espeak-ng succeeded; the intermediate file is removed either way.
    const bool ok = run({"espeak-ng", "-v", voice, "-w", raw, text}) &&
                    run({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", path});
    std::remove(raw.c_str());
    return ok;
}

std::string modelPath(const std::string& fileName) { return std::string(HERON_MODELS_DIR) + "/" + fileName; }
std::string jfkWavPath() { return HERON_JFK_WAV; }

}  // namespace heron::test
