// llm_bare_bench: libgrebe's time per generated token against bare
// llama.cpp's, SmolLM2-135M, the same prompt, greedy, the same number of
// threads (GREBE_THREADS, default 4) and context (4096), in one process.
// libgrebe's figure is its own "generated=N tokens X ms" timing line; the
// bare loop is timed the same way (from the prompt's decode to the last
// token). Five runs each, alternating; prints the medians and the ratio.
// Exits non-zero when a run produced no figure.
//   taskset -c 0-3 build/bench/llm/llm_bare_bench
#include "BenchStats.h"

#include "grebe.h"
#include "llama.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* kPrompt =
    "<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n<|im_start|>user\n"
    "Count from 1 to 60, the numbers separated by commas, with no other text.<|im_end|>\n<|im_start|>assistant\n";
constexpr int kMaxTokens = 160;
constexpr int kRuns = 5;

struct Run {
    int tokens = 0;
    double ms = 0;
};

Run bare(llama_model* model, int threads) {
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 4096;
    cp.n_batch = 4096;
    cp.n_threads = threads;
    cp.n_threads_batch = threads;
    cp.no_perf = true;
    llama_context* ctx = llama_init_from_model(model, cp);
    if (ctx == nullptr) return {};
    const llama_vocab* vocab = llama_model_get_vocab(model);
    std::vector<llama_token> tokens(4096);
    const int n = llama_tokenize(vocab, kPrompt, int32_t(std::strlen(kPrompt)), tokens.data(), int32_t(tokens.size()),
                                 true, true);
    tokens.resize(n > 0 ? size_t(n) : 0);
    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_greedy());
    Run r;
    if (llama_decode(ctx, llama_batch_get_one(tokens.data(), int32_t(tokens.size()))) == 0) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kMaxTokens; ++i) {
            llama_token next = llama_sampler_sample(sampler, ctx, -1);
            if (llama_vocab_is_eog(vocab, next)) break;
            ++r.tokens;
            char piece[256];
            llama_token_to_piece(vocab, next, piece, sizeof piece, 0, true);
            if (llama_decode(ctx, llama_batch_get_one(&next, 1)) != 0) break;
        }
        r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    llama_sampler_free(sampler);
    llama_free(ctx);
    return r;
}

Run grebeRun(grebe_model* model, const std::string& errFile) {
    std::fflush(stderr);
    if (::ftruncate(2, 0) != 0) return {};
    char* out = wrapper_llm_generate(model, kPrompt, kMaxTokens, 0.0f);
    if (out == nullptr) return {};
    wrapper_llm_free_text(out);
    std::fflush(stderr);
    std::ifstream f(errFile);
    std::stringstream text;
    text << f.rdbuf();
    static const std::regex line(R"(generated=(\d+) tokens ([\d.]+) ms)");
    std::smatch m;
    const std::string s = text.str();
    if (!std::regex_search(s, m, line)) return {};
    return {std::stoi(m[1]), std::stod(m[2])};
}

}  // namespace

int main() {
    if (std::getenv("GREBE_THREADS") == nullptr) setenv("GREBE_THREADS", "4", 1);
    setenv("GREBE_TIMINGS", "1", 1);
    const int threads = std::atoi(std::getenv("GREBE_THREADS"));
    char errTemplate[] = "/tmp/llm_bare_bench.XXXXXX";
    const int fd = ::mkstemp(errTemplate);
    if (fd < 0) return 1;
    const std::string errFile = errTemplate;
    const int savedErr = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
    // libgrebe first: it loads the CPU backends from its folder, which the
    // bare model then uses too.
    grebe_model* g = wrapper_llm_init(VARNEL_BENCH_MODEL, 0, 4096);
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    llama_model* model = g ? llama_model_load_from_file(VARNEL_BENCH_MODEL, mp) : nullptr;
    if (g == nullptr || model == nullptr) {
        ::dup2(savedErr, 2);
        std::fprintf(stderr, "the model did not load\n");
        return 1;
    }
    std::vector<double> grebeMs;
    std::vector<double> bareMs;
    int grebeTokens = 0;
    int bareTokens = 0;
    bool missing = false;
    for (int i = 0; i < kRuns; ++i) {
        // Each run reads the prompt again: libgrebe's context holds it, so
        // its next request of the same prompt reads only the last token.
        const Run a = grebeRun(g, errFile);
        const Run b = bare(model, threads);
        if (a.tokens == 0 || b.tokens == 0) missing = true;
        if (a.tokens > 0) grebeMs.push_back(a.ms / a.tokens);
        if (b.tokens > 0) bareMs.push_back(b.ms / b.tokens);
        grebeTokens = a.tokens;
        bareTokens = b.tokens;
    }
    wrapper_llm_free(g);
    llama_model_free(model);
    ::dup2(savedErr, 2);
    ::unlink(errFile.c_str());
    const double gm = varnel::bench::median(grebeMs);
    const double bm = varnel::bench::median(bareMs);
    std::printf("llm_bare_bench: SmolLM2-135M-Instruct Q4_1, n_ctx 4096, %d threads, greedy, %d runs\n", threads, kRuns);
    std::printf("libgrebe:   %d tokens, %.3f ms/token (median)\n", grebeTokens, gm);
    std::printf("llama.cpp:  %d tokens, %.3f ms/token (median)\n", bareTokens, bm);
    std::printf("libgrebe / llama.cpp time per token: %.3f\n", bm > 0 ? gm / bm : 0);
    if (missing) {
        std::fprintf(stderr, "llm_bare_bench: a run produced no figure\n");
        return 1;
    }
    return 0;
}
