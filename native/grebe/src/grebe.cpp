// libgrebe's exports over llama.cpp.
//
// Threads: llama.cpp's CPU backend runs each decode on its own pool of
// grebe::threadCount() threads (half the processors it may run on, 1 to 4), started and
// joined inside llama_decode; the library starts no thread of its own.
#include "grebe.h"

#include "llama.h"
#include "ggml-backend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <sched.h>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// One held prefix: a sequence of the context whose keys and values stay
// between requests (the last request of one prompt kind and its answer).
struct grebe_held {
    // The tokens the sequence holds, in order from position 0.
    std::vector<llama_token> tokens;
    uint64_t lastUse = 0;
};

// Up to this many held prefixes, one per prompt kind (dictation, rescoring,
// note, message). They share the context's one key/value buffer (n_ctx
// cells), so they cost no memory beyond it: a held token takes one cell
// (2 x layers x key/value width x 2 bytes; 22.5 KiB for SmolLM2-135M), and
// a request that needs the cells of another prefix drops the one used least
// recently.
constexpr size_t kHeldPrefixes = 4;

struct grebe_model {
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    const llama_vocab* vocab = nullptr;
    std::array<grebe_held, kHeldPrefixes> held;
    uint64_t uses = 0;
    std::mutex busy;
};

namespace grebe {
namespace {

constexpr uint32_t kSeed = 42;

void logLine(const std::string& line) { std::fprintf(stderr, "[grebe] %s\n", line.c_str()); }

// llama.cpp's own lines: only its warnings and errors, under our prefix.
void quietLog(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR && level != GGML_LOG_LEVEL_WARN) return;
    if (text == nullptr) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) logLine(line);
}

std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&wrapper_llm_init), &info) == 0 || info.dli_fname == nullptr) return ".";
    std::string path(info.dli_fname);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The CPU backend variants sit beside this library; they are loaded from
// there (local to this stack), once per process, before the backend starts.
void initBackendOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(quietLog, nullptr);
        const std::string folder = ownFolder();
        ggml_backend_load_all_from_path(folder.c_str());
        llama_backend_init();
    });
}

// Half the processors this process may run on, 1 to 4; GREBE_THREADS (1 to
// 64) overrides it, for the benchmark. The machine's count alone would give
// a process held to a few cores more threads than cores, and llama.cpp's
// threads meet at spinning barriers: one preempted stalls the others.
int32_t threadCount() {
    if (const char* env = std::getenv("GREBE_THREADS"); env != nullptr) {
        const long n = std::strtol(env, nullptr, 10);
        if (n >= 1 && n <= 64) return static_cast<int32_t>(n);
    }
    unsigned usable = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        usable = static_cast<unsigned>(CPU_COUNT(&set));
    }
    return static_cast<int32_t>(std::clamp<unsigned>(usable / 2, 1, 4));
}

// GREBE_MAX_TOKENS (1 or more), when set, lowers every request's token
// limit to it, for the tests that check what becomes of an answer and need
// no more of it than that; the context must still hold the request's own
// limit (0: not set).
int32_t tokenCap() {
    if (const char* env = std::getenv("GREBE_MAX_TOKENS"); env != nullptr) {
        const long n = std::strtol(env, nullptr, 10);
        if (n >= 1 && n <= INT32_MAX) return static_cast<int32_t>(n);
    }
    return 0;
}

bool tokenize(const llama_vocab* vocab, const char* text, std::vector<llama_token>& out) {
    const int32_t len = static_cast<int32_t>(std::strlen(text));
    out.resize(static_cast<size_t>(len) + 8);
    int32_t n = llama_tokenize(vocab, text, len, out.data(), static_cast<int32_t>(out.size()), true, true);
    if (n < 0) {
        out.resize(static_cast<size_t>(-n));
        n = llama_tokenize(vocab, text, len, out.data(), static_cast<int32_t>(out.size()), true, true);
    }
    if (n < 0) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

void appendPiece(const llama_vocab* vocab, llama_token token, std::string& out) {
    char buf[256];
    int32_t n = llama_token_to_piece(vocab, token, buf, sizeof buf, 0, true);
    if (n >= 0) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<size_t>(-n));
    n = llama_token_to_piece(vocab, token, big.data(), static_cast<int32_t>(big.size()), 0, true);
    if (n > 0) out.append(big.data(), static_cast<size_t>(n));
}

llama_sampler* makeSampler(float temperature) {
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    if (chain == nullptr) return nullptr;
    if (temperature <= 0.0f) {
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
    } else {
        llama_sampler_chain_add(chain, llama_sampler_init_top_k(40));
        llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.95f, 1));
        llama_sampler_chain_add(chain, llama_sampler_init_temp(temperature));
        llama_sampler_chain_add(chain, llama_sampler_init_dist(kSeed));
    }
    return chain;
}

char* duplicate(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
}

// Drops what sequence `seq` holds past its first `keep` tokens; a sequence
// that cannot drop a tail is emptied.
size_t keepHeldPrefix(grebe_model* m, size_t seq, size_t keep) {
    llama_memory_t memory = llama_get_memory(m->ctx);
    const auto id = static_cast<llama_seq_id>(seq);
    if (keep == 0 || !llama_memory_seq_rm(memory, id, static_cast<llama_pos>(keep), -1)) {
        llama_memory_seq_rm(memory, id, -1, -1);
        keep = 0;
    }
    m->held[seq].tokens.resize(std::min(keep, m->held[seq].tokens.size()));
    return keep;
}

void dropAllHeld(grebe_model* m) {
    llama_memory_clear(llama_get_memory(m->ctx), true);
    for (grebe_held& h : m->held) h.tokens.clear();
}

// The prompt's last token is always read again: its logits start the answer.
size_t sharedPrefix(const std::vector<llama_token>& held, const std::vector<llama_token>& prompt) {
    size_t shared = 0;
    while (shared < held.size() && shared + 1 < prompt.size() && held[shared] == prompt[shared]) ++shared;
    return shared;
}

// The held prefix a prompt continues: the one sharing the most with it when
// that is more than a chat template's opening (64 tokens, or half a short
// prompt), else an empty one, else the one used least recently. A prompt of
// another kind thus never overwrites the prefix of the kind before it.
size_t pickHeld(const grebe_model* m, const std::vector<llama_token>& prompt) {
    size_t best = 0;
    size_t bestShared = 0;
    for (size_t i = 0; i < m->held.size(); ++i) {
        const size_t shared = sharedPrefix(m->held[i].tokens, prompt);
        if (shared > bestShared) {
            best = i;
            bestShared = shared;
        }
    }
    if (bestShared > 0 && bestShared >= std::min<size_t>(64, prompt.size() / 2)) return best;
    size_t oldest = 0;
    for (size_t i = 0; i < m->held.size(); ++i) {
        if (m->held[i].tokens.empty()) return i;
        if (m->held[i].lastUse < m->held[oldest].lastUse) oldest = i;
    }
    return oldest;
}

// Frees the cells a request of `need` tokens in sequence `seq` lacks by
// dropping other prefixes, least recently used first.
void makeRoom(grebe_model* m, size_t seq, size_t need, size_t nCtx) {
    for (;;) {
        size_t used = 0;
        size_t victim = seq;
        for (size_t i = 0; i < m->held.size(); ++i) {
            if (i == seq || m->held[i].tokens.empty()) continue;
            used += m->held[i].tokens.size();
            if (victim == seq || m->held[i].lastUse < m->held[victim].lastUse) victim = i;
        }
        if (victim == seq || used + need <= nCtx) return;
        keepHeldPrefix(m, victim, 0);
    }
}

// A batch of tokens[from, to) at positions from..to-1 of sequence `seq`,
// the logits of the last one only.
void fillBatch(llama_batch& batch, const llama_token* tokens, size_t from, size_t to, size_t seq) {
    batch.n_tokens = 0;
    for (size_t i = from; i < to; ++i) {
        const int32_t k = batch.n_tokens++;
        batch.token[k] = tokens[i];
        batch.pos[k] = static_cast<llama_pos>(i);
        batch.n_seq_id[k] = 1;
        batch.seq_id[k][0] = static_cast<llama_seq_id>(seq);
        batch.logits[k] = i + 1 == to ? 1 : 0;
    }
}

void fillOne(llama_batch& batch, llama_token token, size_t pos, size_t seq) {
    batch.n_tokens = 1;
    batch.token[0] = token;
    batch.pos[0] = static_cast<llama_pos>(pos);
    batch.n_seq_id[0] = 1;
    batch.seq_id[0][0] = static_cast<llama_seq_id>(seq);
    batch.logits[0] = 1;
}

// The caller's question "has it been given up?", asked before each token
// and, through llama.cpp's abort hook, between the graph's nodes of a
// decode, so a long prompt stops as promptly as the answer.
struct AbortQuestion {
    grebe_should_abort ask = nullptr;
    void* data = nullptr;
    bool asked() const { return ask != nullptr && ask(data) != 0; }
};

bool abortHook(void* data) { return static_cast<const AbortQuestion*>(data)->asked(); }

// Clears the decode's abort hook on every way out of a generation.
class AbortHookScope {
public:
    AbortHookScope(llama_context* ctx, AbortQuestion* question) : ctx_(ctx) {
        if (question->ask != nullptr) llama_set_abort_callback(ctx_, abortHook, question);
    }
    ~AbortHookScope() { llama_set_abort_callback(ctx_, nullptr, nullptr); }
    AbortHookScope(const AbortHookScope&) = delete;
    AbortHookScope& operator=(const AbortHookScope&) = delete;

private:
    llama_context* ctx_;
};

char* generate(grebe_model* m, const char* prompt, int32_t maxTokens, float temperature, AbortQuestion abort) {
    std::lock_guard<std::mutex> lock(m->busy);
    if (abort.asked()) {
        logLine("генерация прервана до начала");
        return nullptr;
    }

    std::vector<llama_token> tokens;
    if (!tokenize(m->vocab, prompt, tokens)) {
        logLine("ОШИБКА: промпт не токенизируется");
        return nullptr;
    }
    if (tokens.empty()) {
        logLine("ОШИБКА: пустой промпт");
        return nullptr;
    }
    const int64_t nCtx = static_cast<int64_t>(llama_n_ctx(m->ctx));
    if (static_cast<int64_t>(tokens.size()) + maxTokens > nCtx) {
        logLine("ОШИБКА: промпт " + std::to_string(tokens.size()) + " токенов + лимит " + std::to_string(maxTokens) +
                " токенов не помещаются в контекст " + std::to_string(nCtx));
        return nullptr;
    }

    if (const int32_t cap = tokenCap(); cap > 0 && cap < maxTokens) maxTokens = cap;

    llama_sampler* sampler = makeSampler(temperature);
    if (sampler == nullptr) {
        logLine("ОШИБКА: сэмплер не создан");
        return nullptr;
    }
    const size_t seq = pickHeld(m, tokens);
    grebe_held& held = m->held[seq];
    held.lastUse = ++m->uses;
    makeRoom(m, seq, tokens.size() + static_cast<size_t>(maxTokens), static_cast<size_t>(nCtx));
    const size_t reused = keepHeldPrefix(m, seq, sharedPrefix(held.tokens, tokens));

    // Big enough for the prompt's unread part and for one answer token.
    struct BatchScope {
        llama_batch batch;
        ~BatchScope() { llama_batch_free(batch); }
    } scope{llama_batch_init(static_cast<int32_t>(tokens.size() - reused), 0, 1)};
    llama_batch& batch = scope.batch;

    std::string text;
    bool ok = true;
    bool aborted = false;
    AbortHookScope hook(m->ctx, &abort);
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto promptDone = started;
    int32_t generated = 0;
    fillBatch(batch, tokens.data(), reused, tokens.size(), seq);
    llama_token next = 0;
    for (int32_t produced = 0; produced < maxTokens; ++produced) {
        if (produced > 0 && abort.asked()) {
            aborted = true;
            break;
        }
        if (const int32_t rc = llama_decode(m->ctx, batch); rc != 0) {
            // 2: the abort hook ended the decode. The batches it read before
            // stay in the context, so a prompt given up on at the caller's
            // limit is read on from there by the next request that shares it
            // (on a slow machine, the long system prompt of a mode is read
            // in the course of several requests instead of never).
            if (rc == 2 && abort.asked()) {
                aborted = true;
                if (produced == 0) {
                    held.tokens.insert(held.tokens.end(), tokens.begin() + static_cast<std::ptrdiff_t>(reused),
                                       tokens.end());
                } else {
                    held.tokens.push_back(next);
                }
                const llama_pos last =
                    llama_memory_seq_pos_max(llama_get_memory(m->ctx), static_cast<llama_seq_id>(seq));
                const size_t read = last < 0 ? 0 : static_cast<size_t>(last) + 1;
                keepHeldPrefix(m, seq, std::min(read, held.tokens.size()));
            } else {
                logLine("ОШИБКА: llama_decode вернул " + std::to_string(rc));
                ok = false;
            }
            break;
        }
        if (produced == 0) {
            promptDone = Clock::now();
            held.tokens.insert(held.tokens.end(), tokens.begin() + static_cast<std::ptrdiff_t>(reused), tokens.end());
        } else {
            held.tokens.push_back(next);
        }
        next = llama_sampler_sample(sampler, m->ctx, -1);
        if (llama_vocab_is_eog(m->vocab, next)) break;
        ++generated;
        appendPiece(m->vocab, next, text);
        fillOne(batch, next, held.tokens.size(), seq);
    }
    llama_sampler_free(sampler);
    if (!ok) {
        dropAllHeld(m);  // a failed decode leaves the context in no known state
        return nullptr;
    }
    if (aborted) {
        // The context holds what was decoded: the next request reuses what
        // it shares with it.
        logLine("генерация прервана после " + std::to_string(generated) + " токенов (в контексте " +
                std::to_string(held.tokens.size()) + ")");
        return nullptr;
    }
    // For the benchmark: GREBE_TIMINGS set prints the counts and times.
    if (const char* t = std::getenv("GREBE_TIMINGS"); t != nullptr && *t != '\0') {
        const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        char line[200];
        std::snprintf(line, sizeof line,
                      "timings: prompt=%zu tokens (%zu held) %.1f ms, generated=%d tokens %.1f ms, prefix %zu of %zu",
                      tokens.size(), reused, ms(promptDone - started), generated, ms(Clock::now() - promptDone),
                      seq + 1, kHeldPrefixes);
        logLine(line);
    }
    return duplicate(text);
}

}  // namespace
}  // namespace grebe

extern "C" {

grebe_model* wrapper_llm_init(const char* model_path, int32_t n_gpu_layers, int32_t n_ctx) {
    try {
        if (model_path == nullptr) {
            grebe::logLine("ОШИБКА: model_path == NULL");
            return nullptr;
        }
        if (n_ctx < 16) {
            grebe::logLine("ОШИБКА: n_ctx=" + std::to_string(n_ctx));
            return nullptr;
        }
        grebe::initBackendOnce();
        llama_model_params mparams = llama_model_default_params();
        mparams.n_gpu_layers = n_gpu_layers;
        llama_model* model = llama_model_load_from_file(model_path, mparams);
        if (model == nullptr) {
            grebe::logLine(std::string("ОШИБКА: модель не загружена: ") + model_path);
            return nullptr;
        }
        llama_context_params cparams = llama_context_default_params();
        cparams.n_ctx = static_cast<uint32_t>(n_ctx);
        cparams.n_batch = static_cast<uint32_t>(n_ctx);  // a whole prompt in one decode
        cparams.n_threads = grebe::threadCount();
        cparams.n_threads_batch = grebe::threadCount();
        cparams.no_perf = true;
        // One sequence per held prefix, all in one buffer of n_ctx cells.
        cparams.n_seq_max = static_cast<uint32_t>(kHeldPrefixes);
        cparams.kv_unified = true;
        llama_context* ctx = llama_init_from_model(model, cparams);
        if (ctx == nullptr) {
            grebe::logLine("ОШИБКА: контекст не создан (n_ctx=" + std::to_string(n_ctx) + ")");
            llama_model_free(model);
            return nullptr;
        }
        auto* m = new grebe_model;
        m->model = model;
        m->ctx = ctx;
        m->vocab = llama_model_get_vocab(model);
        if (std::getenv("GREBE_TIMINGS") != nullptr) {
            const int64_t heads = std::max<int32_t>(1, llama_model_n_head(model));
            const int64_t perToken = 2 * int64_t{llama_model_n_layer(model)} * (llama_model_n_embd(model) / heads) *
                                     llama_model_n_head_kv(model) * 2;
            grebe::logLine("context: n_ctx=" + std::to_string(llama_n_ctx(ctx)) + ", " + std::to_string(kHeldPrefixes) +
                    " held prefixes in it, " + std::to_string(perToken) + " bytes per held token");
        }
        return m;
    } catch (const std::exception& e) {
        grebe::logLine(std::string("ОШИБКА: ") + e.what());
    } catch (...) {
        grebe::logLine("ОШИБКА: неизвестное исключение в init");
    }
    return nullptr;
}

char* wrapper_llm_generate(grebe_model* model, const char* prompt, int32_t max_tokens, float temperature) {
    return wrapper_llm_generate_abortable(model, prompt, max_tokens, temperature, nullptr, nullptr);
}

char* wrapper_llm_generate_abortable(grebe_model* model, const char* prompt, int32_t max_tokens, float temperature,
                                     grebe_should_abort should_abort, void* user_data) {
    if (model == nullptr || prompt == nullptr) {
        grebe::logLine("ОШИБКА: generate без модели или промпта");
        return nullptr;
    }
    if (max_tokens < 1) {
        grebe::logLine("ОШИБКА: max_tokens=" + std::to_string(max_tokens));
        return nullptr;
    }
    try {
        return grebe::generate(model, prompt, max_tokens, temperature, grebe::AbortQuestion{should_abort, user_data});
    } catch (const std::exception& e) {
        grebe::logLine(std::string("ОШИБКА: ") + e.what());
    } catch (...) {
        grebe::logLine("ОШИБКА: неизвестное исключение в generate");
    }
    return nullptr;
}

int32_t wrapper_llm_count_tokens(grebe_model* model, const char* prompt) {
    if (model == nullptr || prompt == nullptr) return -1;
    try {
        std::vector<llama_token> tokens;
        if (!grebe::tokenize(model->vocab, prompt, tokens)) return -1;
        return static_cast<int32_t>(std::min<size_t>(tokens.size(), INT32_MAX));
    } catch (...) {
        grebe::logLine("ОШИБКА: исключение в count_tokens");
    }
    return -1;
}

void wrapper_llm_free_text(char* text) { std::free(text); }

void wrapper_llm_free(grebe_model* model) {
    if (model == nullptr) return;
    try {
        {
            std::lock_guard<std::mutex> lock(model->busy);
            llama_free(model->ctx);
            llama_model_free(model->model);
        }
        delete model;
    } catch (...) {
        grebe::logLine("ОШИБКА: исключение в free");
    }
}

}  // extern "C"
