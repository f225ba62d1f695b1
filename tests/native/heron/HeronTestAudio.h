// Audio and model files for libheron's tests and benchmark, without Qt.
#pragma once

#include <string>
#include <vector>

namespace heron::test {

// A Russian sentence the speech tests have espeak-ng speak.
inline constexpr const char* kRussianSentence = "Сегодня утром мы обсудили план работы на следующую неделю.";

// 16 kHz mono samples in [-1, 1] from a 16-bit PCM WAV file of that format;
// empty when the file is missing or of another format.
std::vector<float> readWav16k(const std::string& path);

// Speaks text with espeak-ng (voice as espeak-ng names it) and resamples it
// to 16 kHz mono 16-bit with sox into path; false when a tool fails.
bool synthesize(const std::string& text, const std::string& voice, const std::string& path);

// The staged model folder (build/assets/models) and the whisper.cpp sample.
std::string modelPath(const std::string& fileName);
std::string jfkWavPath();

// The reference text of jfk.wav.
extern const char* const kJfkText;

}  // namespace heron::test
