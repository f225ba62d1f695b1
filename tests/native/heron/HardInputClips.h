// The hard-input clips: speech whisper base understands poorly or not at all,
// made with espeak-ng and sox (no shell, no network): Russian in three voices
// at two speeds, English under pink noise at 5 dB SNR, under babble (other
// espeak-ng voices mixed in) and over a chord bed, and noise with no speech.
// The same arguments give the same bytes (sox runs repeatable).
#pragma once

#include <string>
#include <vector>

namespace heron::test {

struct HardClip {
    std::string name;       // "ru-m1-130/1", "en-pink5db/2", "noise-pink/1", ...
    std::string kind;       // "russian", "pink", "babble", "chords", "noise"
    std::string reference;  // what was said ("" for noise)
    std::string language;   // "ru" or "en"
    std::string wav;        // 16 kHz mono 16-bit
};

// espeak-ng at a voice and speed (words a minute) as 16 kHz mono 16-bit with
// 0.3 s of silence on both sides; false when a tool fails.
bool speakClip(const std::string& text, const std::string& voice, int wpm, const std::string& path);

// The 20 clips, written into dir (which must exist); empty with *error when a
// tool fails.
std::vector<HardClip> hardInputClips(const std::string& dir, std::string* error);

// Russian espeak-ng dictations for the acceptance run: count clips of 3-6 s
// in three voices at three speeds, written into dir.
std::vector<HardClip> russianDictations(const std::string& dir, int count, std::string* error);

}  // namespace heron::test
