#pragma once

#include "../runtime/stubs/stub_heron.h"
#include "support/TestSupport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace varnel {
class FfiLoader;
class WhisperBindings;
}  // namespace varnel

namespace varnel::test {

// A sentence the stand-in is told to hear, and the 30 ms chunks (16 kHz) the
// tests feed it in.
inline constexpr const char* kStandInSentence = "мы обсудили новый план работы на следующую неделю";
inline constexpr int kChunk = 480;

// The scriptable whisper wrapper stand-in, installed as the bundle's
// libheron.so of a sandbox (HOME, XDG and the asset folder) and bound
// through the application's own loader. Scripts and records are reached on
// the very library the bindings use.
class HeronStandIn {
public:
    // stubFile: "libheron.so" (everything), "libheron-notuned.so",
    // "libheron-nostates.so", "libheron-bare.so" (neither) or
    // "libheron-noseg.so" (no segment times).
    explicit HeronStandIn(const QString& stubFile = QStringLiteral("libheron.so"));
    ~HeronStandIn();

    std::shared_ptr<WhisperBindings> bindings;
    std::shared_ptr<FfiLoader> loader;
    QString bundleBase() const { return bundle_.path() + QLatin1Char('/'); }
    QString sandboxPath(const QString& relative) const { return users_.path(relative); }

    void failInit(bool on) { failInit_(on ? 1 : 0); }
    void failState(bool on) { failState_(on ? 1 : 0); }
    // One scripted decode: code, then its segments and their tokens.
    void queue(int code) { queue_(code); }
    void segment(const char* text, long long t0 = 0, long long t1 = 100) { segment_(text, t0, t1); }
    void token(const char* text, long long t0, long long t1, float p = 0.9f) { token_(text, t0, t1, p); }
    // What the bounded decode reports for the last scripted one.
    void figures(int tokens, bool budgetReached, float avgLogprob = -0.2f, float noSpeech = 0.01f) {
        figures_(tokens, budgetReached ? 1 : 0, avgLogprob, noSpeech);
    }
    // A successful decode with one segment of this text.
    void answer(const char* text) {
        queue(0);
        segment(text);
    }
    void hold(StubHeronHook hook, void* arg) { hold_(hook, arg); }
    // The abort flag of the windowed decode running now (inside a hold), or
    // null.
    const int32_t* abortFlag() const { return abortFlag_(); }

    QList<StubHeronCall> calls() const;
    StubHeronCall lastCall() const;
    QStringList events() const;
    std::vector<float> lastSamples() const;

private:
    UserDirsSandbox users_;
    QTemporaryDir bundle_;
    stub_heron_fail_init_fn failInit_;
    stub_heron_fail_state_fn failState_;
    stub_heron_queue_fn queue_;
    stub_heron_segment_fn segment_;
    stub_heron_token_fn token_;
    stub_heron_figures_fn figures_;
    stub_heron_hold_fn hold_;
    stub_heron_call_count_fn callCount_;
    stub_heron_call_fn call_;
    stub_heron_last_samples_fn lastSamples_;
    stub_heron_event_count_fn eventCount_;
    stub_heron_event_fn event_;
    stub_heron_abort_flag_fn abortFlag_;
};

}  // namespace varnel::test
