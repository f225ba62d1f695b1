// Where the short dictation's final decode spends its time, straight through
// whisper.cpp with the final pass's parameters (greedy, best_of 1, no
// fallback, the encoder window max(audio + 1 s, 10 s), token timestamps, 200
// ms of zeros in front, English): the whole call, the encoder, the decoder's
// steps (count × ms), its batches, sampling and the log-mel spectrogram on its
// own, for two set-ups decoded alternately on the same clips (so a change of
// the machine's load hits both), and the second's time over the first's.
//
//     decode_phase_bench [runs] [A] [B]      (default 10 runs)
//     A, B: model file:flash attention (0/1):threads:token timestamps (0/1),
//     default ggml-base.bin:1:4:1 and ggml-base-q8_0.bin:1:4:1
//
// Run it with the program's OpenMP setting (OMP_WAIT_POLICY=PASSIVE and
// GOMP_SPINCOUNT=3000) on the cores the figures are for (taskset).
#include "BenchStats.h"
#include "HeronTestAudio.h"

#include "whisper.h"

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kSentences[] = {
    "Hi Sarah, I will send you the report after the meeting.",
    "Please send the quarterly report to the finance team before Friday.",
    "Yes, that works for me.",
    "Can you move our call to Thursday afternoon?",
    "Remind me to call the dentist tomorrow morning at nine.",
    "Could you review my pull request when you have a minute?",
    "We can meet at the coffee shop near the station.",
    "The train was delayed by twenty minutes because of the snow.",
};

struct Setup {
    std::string model;
    bool flash = true;
    int threads = 4;
    bool tokenTimestamps = true;
    whisper_context* ctx = nullptr;
};

Setup parse(const std::string& spec) {
    Setup s;
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = spec.find(':', from)) != std::string::npos; from = at + 1) parts.push_back(spec.substr(from, at - from));
    parts.push_back(spec.substr(from));
    s.model = parts[0];
    if (parts.size() > 1) s.flash = parts[1] != "0";
    if (parts.size() > 2) s.threads = std::max(1, std::atoi(parts[2].c_str()));
    if (parts.size() > 3) s.tokenTimestamps = parts[3] != "0";
    return s;
}

struct Phases {
    std::vector<double> total, encode, decodeStep, batch, sample, mel;
    std::vector<double> steps;
};

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void quiet(ggml_log_level, const char*, void*) {}

// One decode as the final's pass makes it, its phases added to `into`.
bool decode(Setup& s, const std::vector<float>& padded, Phases* into) {
    const int audioMs = int((padded.size() * 1000 + 15999) / 16000);
    const int windowMs = std::max(audioMs + 1000, 10000);
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.language = "en";
    p.n_threads = s.threads;
    p.print_progress = false;
    p.print_timestamps = false;
    p.token_timestamps = s.tokenTimestamps;
    p.no_context = true;
    p.temperature = 0.0f;
    p.temperature_inc = 0.0f;
    p.greedy.best_of = 1;
    p.audio_ctx = std::min((windowMs * 50 + 999) / 1000, whisper_model_n_audio_ctx(s.ctx));
    whisper_reset_timings(s.ctx);
    const double t0 = nowMs();
    if (whisper_full(s.ctx, p, padded.data(), int(padded.size())) != 0) return false;
    const double total = nowMs() - t0;
    const whisper_timings* t = whisper_get_timings(s.ctx);
    const double m0 = nowMs();
    whisper_pcm_to_mel(s.ctx, padded.data(), int(padded.size()), s.threads);
    const double mel = nowMs() - m0;
    if (into) {
        into->total.push_back(total);
        into->encode.push_back(t->encode_ms);
        into->decodeStep.push_back(t->decode_ms);
        into->batch.push_back(t->batchd_ms);
        into->sample.push_back(t->sample_ms);
        into->mel.push_back(mel);
        int tokens = 0;
        for (int i = 0; i < whisper_full_n_segments(s.ctx); ++i) tokens += whisper_full_n_tokens(s.ctx, i);
        into->steps.push_back(tokens);
    }
    return true;
}

double p50(const std::vector<double>& v) { return varnel::bench::percentile(v, 0.5); }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Setup setups[2] = {parse(argc > 2 ? argv[2] : "ggml-base.bin:1:4:1"),
                       parse(argc > 3 ? argv[3] : "ggml-base-q8_0.bin:1:4:1")};
    whisper_log_set(quiet, nullptr);
    for (Setup& s : setups) {
        whisper_context_params cp = whisper_context_default_params();
        cp.flash_attn = s.flash;
        const std::string path = std::string(VARNEL_BENCH_ASSETS) + "models/" + s.model;
        s.ctx = whisper_init_from_file_with_params(path.c_str(), cp);
        if (!s.ctx) {
            std::fprintf(stderr, "decode_phase_bench: cannot load %s\n", path.c_str());
            return 1;
        }
    }
    QTemporaryDir dir;
    std::printf("decode_phase_bench: %zu clips, %d runs each (A and B alternately), OMP_WAIT_POLICY=%s GOMP_SPINCOUNT=%s\n",
                std::size(kSentences), runs, std::getenv("OMP_WAIT_POLICY") ? std::getenv("OMP_WAIT_POLICY") : "-",
                std::getenv("GOMP_SPINCOUNT") ? std::getenv("GOMP_SPINCOUNT") : "-");
    for (int k = 0; k < 2; ++k) {
        const Setup& s = setups[k];
        std::printf("%c: %s, flash attention %d, %d threads, token timestamps %d\n", 'A' + k, s.model.c_str(), s.flash,
                    s.threads, s.tokenTimestamps);
    }
    std::printf("%-6s %8s %8s %12s %7s %7s %6s | %8s %8s %12s %7s %7s %6s | %5s\n", "clip", "A ms", "encode",
                "steps x ms", "batch", "sample", "mel", "B ms", "encode", "steps x ms", "batch", "sample", "mel", "B/A");
    std::fflush(stdout);  // espeak-ng's child would write the buffer once more
    std::vector<double> totals[2], ratios;
    for (size_t c = 0; c < std::size(kSentences); ++c) {
        const std::string wav = dir.filePath(QString::number(c) + ".wav").toStdString();
        if (!heron::test::synthesize(kSentences[c], "en-us", wav)) {
            std::fprintf(stderr, "decode_phase_bench: espeak-ng failed\n");
            return 1;
        }
        std::vector<float> padded(3200, 0.0f);
        const std::vector<float> pcm = heron::test::readWav16k(wav);
        padded.insert(padded.end(), pcm.begin(), pcm.end());
        Phases phases[2];
        for (int run = 0; run <= runs; ++run) {  // the first run warms up
            for (int i = 0; i < 2; ++i) {
                const int k = run % 2 == 0 ? i : 1 - i;
                if (!decode(setups[k], padded, run > 0 ? &phases[k] : nullptr)) {
                    std::fprintf(stderr, "decode_phase_bench: the decode failed\n");
                    return 1;
                }
            }
        }
        const double ratio = p50(phases[1].total) / p50(phases[0].total);
        ratios.push_back(ratio);
        std::printf("%-6zu", c + 1);
        for (int k = 0; k < 2; ++k) {
            const Phases& ph = phases[k];
            totals[k].push_back(p50(ph.total));
            std::printf(" %8.1f %8.1f %5.0f x %4.1f %7.1f %7.1f %6.1f |", p50(ph.total), p50(ph.encode), p50(ph.steps),
                        p50(ph.decodeStep), p50(ph.batch), p50(ph.sample), p50(ph.mel));
        }
        std::printf(" %5.3f\n", ratio);
        std::fflush(stdout);
    }
    std::printf("median of the clips' medians: A %.1f ms, B %.1f ms, B/A %.3f\n", p50(totals[0]), p50(totals[1]), p50(ratios));
    for (Setup& s : setups) whisper_free(s.ctx);
    return 0;
}
