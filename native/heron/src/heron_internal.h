// libheron's internal interface: the parts the exports are made of, reachable
// by the unit tests through the static library.
#pragma once

#include "whisper.h"

#include <cstdint>
#include <optional>
#include <string>

namespace heron {

// The transcription exports: the five of the plain interface, and the
// windowed one (tuned, with an encoder window, the fallback switch and an
// abort flag).
enum class Variant { plain, withPrompt, tuned, withState, tunedWithState, windowed };

// Encoder frames per second of audio (whisper's encoder sees 20 ms a frame).
inline constexpr int32_t kEncoderFramesPerSecond = 50;

struct Request {
    Variant variant = Variant::plain;
    const char* language = nullptr;
    int32_t nThreads = 0;
    float temperature = 0.0f;
    int32_t beamSize = 0;
    int32_t bestOf = 0;
    const char* prompt = nullptr;
    // Windowed only. The encoder window in ms (0 or beyond the model's
    // window: the model's whole 30 s); the model's window in frames.
    int32_t windowMs = 0;
    int32_t modelAudioCtx = 1500;
    // Whisper's temperature fallback (off: one pass at the temperature).
    bool fallback = true;
    // Read while the decode runs; non-zero stops it (whisper then fails).
    const int32_t* abortFlag = nullptr;
};

// The encoder window in frames for a window in ms: 0 (the model's own) when
// none is asked or the ask does not fit below the model's window.
int32_t audioCtxFor(int32_t windowMs, int32_t modelAudioCtx);

// The whisper.cpp parameters of one transcription. The returned language and
// prompt point into the request's strings (or a static "auto"). The prompted
// variant logs its prompt line.
whisper_full_params fullParams(const Request& request);

// "[heron] prompt: \"…\"" (the first 60 bytes, "..." after a longer prompt),
// or "" for a null or empty prompt.
std::string promptLogLine(const char* prompt);

// Walks a whisper.cpp model file the way its loader will read it and returns
// why it is not a model (nullopt for a file the loader can read safely): the
// magic, the hparams in range with a type field ggml maps, the mel block, the
// vocabulary and every tensor record inside the file, at least one tensor.
std::optional<std::string> modelFileProblem(const char* path);

// The log callback: whisper.cpp's warnings, errors and continuation lines
// (level 3 and above) go to stderr as they are; debug and info are dropped.
void quietGgmlLog(enum ggml_log_level level, const char* text, void* userData);

// Writes one "[heron] …" line to stderr.
void logLine(const std::string& text);

}  // namespace heron
