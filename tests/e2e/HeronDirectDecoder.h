#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace varnel::e2e {

// The reference road of the parity check: a WAV decoded straight through
// libheron (the application's loader and bindings) with the model and the
// settings the program's push-to-talk final uses: temperature 0, the search
// the program ships for its realtime whisper engine (its tuned beam size and
// best_of), 200 ms of zeros before the audio, English.
class HeronDirectDecoder {
public:
    struct Settings {
        QString modelPath;  // empty: build/assets/models/ggml-base.bin
        int threads = 4;
        int prePadMs = 200;
        QString language = QStringLiteral("en");
        // Below 0: the shipped tuned values (0 beams: greedy).
        int beamSize = -1;
        int bestOf = -1;
        // Non-empty: decodeFile keeps each text here, under a key of the
        // file's bytes, the model, libheron and these settings, so cases that
        // decode the same files (in one run or in parallel) decode them once.
        QString cacheDir;
    };

    // Throws std::runtime_error when libheron or the model does not load.
    explicit HeronDirectDecoder(Settings settings);
    ~HeronDirectDecoder();
    HeronDirectDecoder(const HeronDirectDecoder&) = delete;
    HeronDirectDecoder& operator=(const HeronDirectDecoder&) = delete;

    // The segments' texts joined; empty when the decode fails or hears nothing.
    QString decode(const std::vector<float>& samples);
    // A 16 kHz mono 16-bit WAV file (empty for another format). With a
    // cache folder, a text found there is read back instead.
    QString decodeFile(const QString& wav);

    const Settings& settings() const { return settings_; }

    // 16 kHz mono 16-bit PCM WAV samples in [-1, 1]; empty for another format.
    static std::vector<float> readWav16k(const QString& path);

private:
    // The cache key of a file's bytes, or empty when there is no cache.
    QString cacheKey(const QByteArray& wav) const;
    struct Native;
    Settings settings_;
    std::unique_ptr<Native> native_;
};

}  // namespace varnel::e2e
