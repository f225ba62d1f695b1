// whisper.cpp reads its abort callback only between the phases of a decode
// (after the whole encoder, after each decoder step), so a raised flag used
// to wait out an encoder run of a few hundred ms. ggml's CPU backend can
// check a callback after every node of a graph; whisper.cpp never hands it
// one. libheron therefore defines ggml_backend_sched_graph_compute itself:
// whisper.cpp, loaded as libheron's dependency, binds to this definition
// first (libheron leads its own lookup scope), and it hands the running
// transcription's callback to every backend of the scheduler for the one
// graph, then calls ggml's own.
#include "heron_internal.h"

#include "ggml-backend.h"

#include <dlfcn.h>

namespace heron {

namespace {

struct GraphAbort {
    ggml_abort_callback callback = nullptr;
    void* data = nullptr;
};

// The transcription running on this thread (whisper.cpp computes its graphs
// on the calling thread).
thread_local GraphAbort tActive;

// ggml's own functions, found past libheron in the lookup order.
struct GgmlCalls {
    ggml_status (*compute)(ggml_backend_sched_t, ggml_cgraph*) = nullptr;
    int (*backendCount)(ggml_backend_sched_t) = nullptr;
    ggml_backend_t (*backendAt)(ggml_backend_sched_t, int) = nullptr;
    ggml_backend_dev_t (*device)(ggml_backend_t) = nullptr;
    ggml_backend_reg_t (*registry)(ggml_backend_dev_t) = nullptr;
    void* (*procAddress)(ggml_backend_reg_t, const char*) = nullptr;
};

template <typename F>
void next(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const GgmlCalls& ggml() {
    static const GgmlCalls calls = [] {
        GgmlCalls c;
        next(c.compute, "ggml_backend_sched_graph_compute");
        next(c.backendCount, "ggml_backend_sched_get_n_backends");
        next(c.backendAt, "ggml_backend_sched_get_backend");
        next(c.device, "ggml_backend_get_device");
        next(c.registry, "ggml_backend_dev_backend_reg");
        next(c.procAddress, "ggml_backend_reg_get_proc_address");
        if (c.compute == nullptr) logLine("ОШИБКА: ggml_backend_sched_graph_compute не найден");
        return c;
    }();
    return calls;
}

// Hands (callback, data) to every backend of the scheduler that takes one.
void setBackendAbort(const GgmlCalls& g, ggml_backend_sched_t sched, ggml_abort_callback callback, void* data) {
    if (g.backendCount == nullptr || g.backendAt == nullptr || g.device == nullptr || g.registry == nullptr ||
        g.procAddress == nullptr) {
        return;
    }
    const int n = g.backendCount(sched);
    for (int i = 0; i < n; ++i) {
        ggml_backend_t backend = g.backendAt(sched, i);
        ggml_backend_dev_t dev = backend != nullptr ? g.device(backend) : nullptr;
        ggml_backend_reg_t reg = dev != nullptr ? g.registry(dev) : nullptr;
        if (reg == nullptr) continue;
        auto set = reinterpret_cast<ggml_backend_set_abort_callback_t>(
            g.procAddress(reg, "ggml_backend_set_abort_callback"));
        if (set != nullptr) set(backend, callback, data);
    }
}

}  // namespace

GraphAbortScope::GraphAbortScope(ggml_abort_callback callback, void* data) : saved_{tActive.callback, tActive.data} {
    tActive = {callback, data};
}

GraphAbortScope::~GraphAbortScope() { tActive = {saved_.first, saved_.second}; }

}  // namespace heron

extern "C" __attribute__((visibility("default"))) ggml_status ggml_backend_sched_graph_compute(
    ggml_backend_sched_t sched, ggml_cgraph* graph) {
    const heron::GgmlCalls& g = heron::ggml();
    if (g.compute == nullptr) return GGML_STATUS_FAILED;
    const heron::GraphAbort active = heron::tActive;
    if (active.callback == nullptr) return g.compute(sched, graph);
    heron::setBackendAbort(g, sched, active.callback, active.data);
    const ggml_status status = g.compute(sched, graph);
    // The callback's data lives only as long as the transcription.
    heron::setBackendAbort(g, sched, nullptr, nullptr);
    return status;
}
