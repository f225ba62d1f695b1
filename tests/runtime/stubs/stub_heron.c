/* A whisper wrapper stand-in with the exported interface of the real one,
   scriptable and recording (stub_heron.h).
   STUB_NO_SEGMENT_T1 leaves out one function of the segment-time group,
   STUB_NO_FREE a required function, STUB_NO_TUNED the tuned entry point and
   STUB_NO_STATES the decoder-state group, STUB_NO_BOUNDED the bounded
   decode (an older wrapper). STUB_SAY="text" makes the unscripted answer
   that text over the whole of any audio, one token a word (whisper's
   hallucination over silence, for the real program); with
   STUB_SAY_PAST_END its words are timed after the audio's end. */
#include "stub_heron.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Plays back scripted speech decodes and records how it was called. A test queues results through
   the stub_heron functions; the transcription entry points all go through decode, which logs the
   call, takes the next queued result and points current at it, and the segment and token getters
   then read from current. While current is NULL the getters give fixed answers instead. The
   script, the records and current are shared by all contexts and states, so a getter answers for
   the latest decode whichever handle it is given. */
#define EXPORT __attribute__((visibility("default")))

/* Capacities of the static arrays. Past a limit the extra entry is dropped and the counter stays
   put: after a reset, 300 transcriptions leave a call count of 256 and the records of the first
   256. */
enum { kMaxDecodes = 64, kMaxSegments = 16, kMaxTokens = 64, kMaxCalls = 256, kMaxEvents = 1024,
       kMaxSamples = 2000000 };

typedef struct { char text[64]; int64_t t0, t1; float p; } Token;
/* The segment's text and its tokens' texts are stored apart and nothing joins one from the other,
   so a script that wants them to agree has to spell out both. */
typedef struct { char text[1024]; int64_t t0, t1; int nTokens; Token tokens[kMaxTokens]; } Seg;
typedef struct {
    int32_t code;
    int nSegments;
    Seg segments[kMaxSegments];
    /* Set once figures are scripted, since zero is a valid figure and can't itself mean "not
       given". */
    int hasFigures;
    int32_t tokens, budgetReached;
    float avgLogprob, noSpeech;
} Decode;

/* libheron's heron_pass_figures. */
typedef struct {
    /* The caller passes its own struct to be filled in through a pointer, so the order and width
       of these fields must match the caller's declaration. */
    int32_t tokens, budget_reached, windows, elapsed_ms;
    float avg_logprob, no_speech_prob;
    int32_t loop_cut;
} PassFigures;

static Decode queue[kMaxDecodes];
static int queued = 0;      /* scripted decodes */
static int consumed = 0;    /* of them used */
static const Decode* current = NULL; /* the result of the last scripted decode */
static StubHeronCall calls[kMaxCalls];
static int nCalls = 0;
static const char* events[kMaxEvents];
static int nEvents = 0;
static float lastSamples[kMaxSamples];
static int32_t nLastSamples = 0;
static int failInit = 0, failState = 0;
static StubHeronHook hook = NULL;
static void* hookArg = NULL;
static const int32_t* abortFlag = NULL; /* of the windowed decode running now */

/* Keeps the pointer, not a copy, so the string must outlive the log; the callers here all pass
   literals. */
static void event(const char* e) { if (nEvents < kMaxEvents) events[nEvents++] = e; }

static void copyText(char* dst, size_t size, const char* src) {
    if (!src) { dst[0] = 0; return; }
    strncpy(dst, src, size - 1);
    /* strncpy writes no terminator when the source fills the room, so the last byte is set by
       hand. A 40-character language in the 32-byte field keeps its first 31 characters. */
    dst[size - 1] = 0;
}

EXPORT void stub_heron_reset(void) {
    /* Only counters, switches and pointers are cleared. The arrays keep their old bytes, which is
       why a queue slot and a call record are zeroed when they are next taken. */
    queued = consumed = nCalls = nEvents = 0;
    nLastSamples = 0;
    current = NULL;
    failInit = failState = 0;
    hook = NULL;
    hookArg = NULL;
}
EXPORT void stub_heron_fail_init(int on) { failInit = on; }
EXPORT void stub_heron_fail_state(int on) { failState = on; }
EXPORT void stub_heron_queue(int32_t code) {
    if (queued >= kMaxDecodes) return;
    memset(&queue[queued], 0, sizeof(Decode));
    queue[queued++].code = code;
}
/* Appends to the decode queued last, so stub_heron_queue has to come first; with nothing queued
   the call does nothing. Tokens attach to the newest segment in the same way. */
EXPORT void stub_heron_segment(const char* text, int64_t t0, int64_t t1) {
    if (queued == 0) return;
    Decode* d = &queue[queued - 1];
    if (d->nSegments >= kMaxSegments) return;
    Seg* s = &d->segments[d->nSegments++];
    copyText(s->text, sizeof s->text, text);
    s->t0 = t0;
    s->t1 = t1;
}
EXPORT void stub_heron_token(const char* text, int64_t t0, int64_t t1, float p) {
    if (queued == 0 || queue[queued - 1].nSegments == 0) return;
    Seg* s = &queue[queued - 1].segments[queue[queued - 1].nSegments - 1];
    if (s->nTokens >= kMaxTokens) return;
    Token* t = &s->tokens[s->nTokens++];
    copyText(t->text, sizeof t->text, text);
    t->t0 = t0;
    t->t1 = t1;
    t->p = p;
}
EXPORT void stub_heron_figures(int32_t tokens, int32_t budgetReached, float avgLogprob, float noSpeech) {
    if (queued == 0) return;
    Decode* d = &queue[queued - 1];
    d->hasFigures = 1;
    d->tokens = tokens;
    d->budgetReached = budgetReached;
    d->avgLogprob = avgLogprob;
    d->noSpeech = noSpeech;
}
EXPORT void stub_heron_hold(StubHeronHook h, void* arg) { hook = h; hookArg = arg; }
EXPORT const int32_t* stub_heron_abort_flag(void) { return abortFlag; }
EXPORT int stub_heron_call_count(void) { return nCalls; }
/* The pointer leads into the static array, so the record it shows can change once a reset lets its
   slot be used again. */
EXPORT const StubHeronCall* stub_heron_call(int i) { return i >= 0 && i < nCalls ? &calls[i] : NULL; }
/* The buffer is shared by all transcriptions: the next one with samples overwrites it, so a test
   that compares two must copy the first. */
EXPORT const float* stub_heron_last_samples(int32_t* n) { if (n) *n = nLastSamples; return lastSamples; }
EXPORT int stub_heron_event_count(void) { return nEvents; }
EXPORT const char* stub_heron_event(int i) { return i >= 0 && i < nEvents ? events[i] : NULL; }

#ifdef STUB_SAY
/* One segment of STUB_SAY over n samples at 16 kHz (times in 10 ms), its
   words spread evenly, each sure of itself. */
static const Decode* said(int32_t n) {
    /* Static because current keeps pointing here after the return. Each call rebuilds it, so an
       earlier answer doesn't survive the next one. */
    static Decode d;
    memset(&d, 0, sizeof d);
#ifdef STUB_SAY_PAST_END
    /* Timed in the second after the audio, where no one spoke: words whisper
       made up beyond what it heard. */
    const int64_t begin = (int64_t)n / 160, end = begin + 100;
#else
    /* 160 samples make one 10 ms unit at 16 kHz, so 32000 samples end at 200. */
    const int64_t begin = 0, end = (int64_t)n / 160;
#endif
    Seg* g = &d.segments[0];
    d.nSegments = 1;
    copyText(g->text, sizeof g->text, " " STUB_SAY);
    g->t0 = begin;
    g->t1 = end;
    int words = 1;
    /* One word more than there are spaces: "a b c" counts 3. */
    for (const char* c = STUB_SAY; *c; ++c) words += *c == ' ';
    const char* from = STUB_SAY;
    /* Words past the 64th get no token, yet the times below still divide by the full word count. */
    for (int w = 0; w < words && w < kMaxTokens; ++w) {
        const char* to = strchr(from, ' ');
        const size_t len = to ? (size_t)(to - from) : strlen(from);
        Token* k = &g->tokens[g->nTokens++];
        k->text[0] = ' ';
        /* Copies at most 62 bytes behind the leading space, so the last byte stays zero from the
           memset and ends the string. */
        memcpy(k->text + 1, from, len < sizeof k->text - 2 ? len : sizeof k->text - 2);
        /* Multiplying before dividing makes each word start exactly where the one before ended.
           Three words over 0 to 100 get 0-33, 33-66 and 66-100. */
        k->t0 = begin + (end - begin) * w / words;
        k->t1 = begin + (end - begin) * (w + 1) / words;
        k->p = 0.9f;
        from = to ? to + 1 : from + len;
    }
    d.hasFigures = 1;
    d.tokens = g->nTokens;
    d.avgLogprob = -0.1f;
    d.noSpeech = 0.05f;
    return &d;
}
#endif

/* Records the call, holds when asked, touches the handles afterwards (so a
   handle freed meanwhile is a use after free) and answers the script. */
static int32_t decode(const char* entry, void* c, void* s, const float* p, int32_t n, const char* l, int32_t t,
                      int tuned, float te, int32_t b, int32_t bo, const char* pr) {
    event("decode-begin");
    if (nCalls < kMaxCalls) {
        StubHeronCall* call = &calls[nCalls++];
        memset(call, 0, sizeof *call);
        copyText(call->entry, sizeof call->entry, entry);
        call->ctx = c;
        call->state = s;
        call->samples = n;
        int32_t zeros = 0;
        while (p && zeros < n && p[zeros] == 0.0f) ++zeros;
        /* Samples 0, 0, 0.2 give 2, wholly silent audio gives n, and a null pointer gives 0. */
        call->leadingZeros = zeros;
        call->hasLanguage = l != NULL;
        copyText(call->language, sizeof call->language, l);
        call->threads = t;
        /* For the untuned entry points these fields keep the zeros of the memset. */
        if (tuned) { call->temperature = te; call->beamSize = b; call->bestOf = bo; }
        call->hasPrompt = pr != NULL;
        copyText(call->prompt, sizeof call->prompt, pr);
    }
    /* Cleared first, so a call without audio reports no samples rather than those of the call
       before. */
    nLastSamples = 0;
    if (p && n > 0) {
        nLastSamples = n < kMaxSamples ? n : kMaxSamples;
        memcpy(lastSamples, p, sizeof(float) * (size_t)nLastSamples);
    }
    /* The call and its samples are already recorded here, so while a hook blocks, a test can look
       at what was passed. */
    if (hook) hook(hookArg);
    /* Volatile keeps the compiler from dropping a write whose result nobody reads. */
    if (c) ((volatile char*)c)[0] = 1;
    if (s) ((volatile char*)s)[0] = 1;
    event("decode-end");
    /* Scripts are used up in the order they were queued. The result is installed whatever its
       code, so a scripted failure can still carry segments. */
    if (consumed < queued) {
        current = &queue[consumed++];
        return current->code;
    }
#ifdef STUB_SAY
    if (n >= 0) {
        current = said(n);
        return 0;
    }
#endif
    current = NULL;
    /* Without a script only a negative sample count fails. */
    return n >= 0 ? 0 : -1;
}

/* Gives NULL for an index out of range, or when no result is installed, so getters can turn it
   into their empty answer. */
static const Seg* seg(int32_t i) {
    return current && i >= 0 && i < current->nSegments ? &current->segments[i] : NULL;
}
static const Token* tok(int32_t i, int32_t k) {
    const Seg* s = seg(i);
    return s && k >= 0 && k < s->nTokens ? &s->tokens[k] : NULL;
}

EXPORT void* wrapper_init(const char* model) {
    (void)model;
    event("init");
    /* A real heap block, because decode writes to its first byte and wrapper_free passes it to
       free. */
    return failInit ? NULL : calloc(1, 64);
}
EXPORT int32_t wrapper_transcribe(void* c, float* p, int32_t n, const char* l, int32_t t) {
    return decode("wrapper_transcribe", c, NULL, p, n, l, t, 0, 0, 0, 0, NULL);
}
EXPORT int32_t wrapper_n_segments(void* c) { (void)c; return current ? current->nSegments : 2; }
EXPORT const char* wrapper_get_segment_text(void* c, int32_t i) {
    (void)c;
    if (current) { const Seg* s = seg(i); return s ? s->text : NULL; }
    return i == 0 ? "one" : "two";
}
#ifndef STUB_NO_FREE
EXPORT void wrapper_free(void* c) { event("free"); free(c); }
#endif
#ifndef STUB_NO_STATES
EXPORT void wrapper_release_state(void* c) {
    if (c) event("release_state");
}
EXPORT int32_t wrapper_prepare_state(void* c) {
    if (!c) return -1;
    event("prepare_state");
    return 0;
}
#endif
EXPORT int32_t wrapper_transcribe_with_prompt(void* c, float* p, int32_t n, const char* l, int32_t t, const char* pr) {
    return decode("wrapper_transcribe_with_prompt", c, NULL, p, n, l, t, 0, 0, 0, 0, pr);
}
#ifndef STUB_NO_TUNED
/* This function, the bounded one and wrapper_transcribe_tuned share the STUB_NO_TUNED guard, so
   that switch removes all three. */
EXPORT int32_t wrapper_transcribe_windowed(void* c, float* p, int32_t n, const char* l, int32_t t, float te, int32_t b,
                                           int32_t bo, const char* pr, int32_t w, int32_t f, const int32_t* ab) {
    /* Published before decode so that the hook can find the flag and raise it mid-call; cleared
       again before returning. */
    abortFlag = ab;
    const int before = nCalls;
    int32_t code = decode("wrapper_transcribe_windowed", c, NULL, p, n, l, t, 1, te, b, bo, pr);
    /* decode adds no record once the array is full, and then calls[before] would lie past its end.
       These fields are filled in after decode returns, so a hook still sees them as 0. */
    if (nCalls > before) {
        calls[before].windowMs = w;
        calls[before].fallback = f;
        calls[before].hasAbortFlag = ab != NULL;
    }
    /* Read after the hook has returned, atomically since another thread may raise it. The scripted
       result is already used up by then, so the next call gets the following one. */
    if (ab && __atomic_load_n(ab, __ATOMIC_RELAXED)) {
        event("decode-aborted");
        current = NULL;
        code = 7;
    }
    abortFlag = NULL;
    return code;
}
#ifndef STUB_NO_BOUNDED
EXPORT int32_t wrapper_transcribe_bounded(void* c, float* p, int32_t n, const char* l, int32_t t, float te, int32_t b,
                                          int32_t bo, const char* pr, int32_t w, int32_t maxTokens, int32_t limitMs,
                                          const int32_t* ab, PassFigures* figures) {
    abortFlag = ab;
    const int before = nCalls;
    int32_t code = decode("wrapper_transcribe_bounded", c, NULL, p, n, l, t, 1, te, b, bo, pr);
    if (nCalls > before) {
        calls[before].windowMs = w;
        calls[before].hasAbortFlag = ab != NULL;
        calls[before].maxTokens = maxTokens;
        calls[before].timeLimitMs = limitMs;
    }
    if (ab && __atomic_load_n(ab, __ATOMIC_RELAXED)) {
        event("decode-aborted");
        current = NULL;
        /* Differs from the windowed call, which reports an abort as 7. */
        code = -2;
    }
    if (figures) {
        memset(figures, 0, sizeof *figures);
        /* An abort has set current to NULL by now, so an aborted decode reports the default
           figures even when others were scripted. */
        const int scripted = current && current->hasFigures;
        figures->tokens = scripted ? current->tokens : 10;
        figures->budget_reached = scripted ? current->budgetReached : 0;
        figures->windows = 1;
        figures->avg_logprob = scripted ? current->avgLogprob : -0.2f;
        figures->no_speech_prob = scripted ? current->noSpeech : 0.01f;
    }
    abortFlag = NULL;
    return code;
}
#endif
EXPORT int32_t wrapper_transcribe_tuned(void* c, float* p, int32_t n, const char* l, int32_t t, float te, int32_t b, int32_t bo, const char* pr) {
    return decode("wrapper_transcribe_tuned", c, NULL, p, n, l, t, 1, te, b, bo, pr);
}
#endif
EXPORT int64_t wrapper_get_segment_t0(void* c, int32_t i) {
    (void)c;
    if (current) { const Seg* s = seg(i); return s ? s->t0 : 0; }
    /* Unscripted segments are 100 units apart: segment 1 runs from 100 to 199. */
    return 100 * (int64_t)i;
}
#ifndef STUB_NO_SEGMENT_T1
EXPORT int64_t wrapper_get_segment_t1(void* c, int32_t i) {
    (void)c;
    if (current) { const Seg* s = seg(i); return s ? s->t1 : 0; }
    return 100 * (int64_t)i + 99;
}
#endif
EXPORT int32_t wrapper_n_tokens(void* c, int32_t s) {
    (void)c;
    if (current) { const Seg* g = seg(s); return g ? g->nTokens : 0; }
    return 3;
}
EXPORT const char* wrapper_get_token_text(void* c, int32_t s, int32_t t) {
    (void)c;
    if (current) { const Token* k = tok(s, t); return k ? k->text : NULL; }
    return "tok";
}
EXPORT int64_t wrapper_get_token_t0(void* c, int32_t s, int32_t t) {
    (void)c;
    if (current) { const Token* k = tok(s, t); return k ? k->t0 : 0; }
    return t;
}
EXPORT int64_t wrapper_get_token_t1(void* c, int32_t s, int32_t t) {
    (void)c;
    if (current) { const Token* k = tok(s, t); return k ? k->t1 : 0; }
    return t + 1;
}
EXPORT float wrapper_get_token_p(void* c, int32_t s, int32_t t) {
    (void)c;
    if (current) { const Token* k = tok(s, t); return k ? k->p : 0.0f; }
    return 0.5f;
}
#ifndef STUB_NO_STATES
EXPORT void* wrapper_init_state(void* c) {
    (void)c;
    event("init_state");
    return failState ? NULL : calloc(1, 64);
}
EXPORT void wrapper_free_state(void* s) { event("free_state"); free(s); }
EXPORT int32_t wrapper_transcribe_with_state(void* c, void* s, float* p, int32_t n, const char* l, int32_t t) {
    return decode("wrapper_transcribe_with_state", c, s, p, n, l, t, 0, 0, 0, 0, NULL);
}
EXPORT int32_t wrapper_transcribe_tuned_with_state(void* c, void* s, float* p, int32_t n, const char* l, int32_t t, float te, int32_t b, int32_t bo, const char* pr) {
    return decode("wrapper_transcribe_tuned_with_state", c, s, p, n, l, t, 1, te, b, bo, pr);
}
/* The unscripted answers of the state getters differ from the context ones (one segment "state"
   against "one" and "two", probability 0.25 against 0.5), so a test can tell which group was read. */
EXPORT int32_t wrapper_n_segments_from_state(void* s) { (void)s; return current ? current->nSegments : 1; }
EXPORT const char* wrapper_get_segment_text_from_state(void* s, int32_t i) {
    (void)s;
    if (current) { const Seg* g = seg(i); return g ? g->text : NULL; }
    (void)i;
    return "state";
}
EXPORT int64_t wrapper_get_segment_t0_from_state(void* s, int32_t i) { (void)s; if (current) { const Seg* g = seg(i); return g ? g->t0 : 0; } return 0; }
EXPORT int64_t wrapper_get_segment_t1_from_state(void* s, int32_t i) { (void)s; if (current) { const Seg* g = seg(i); return g ? g->t1 : 0; } return 1; }
EXPORT int32_t wrapper_n_tokens_from_state(void* s, int32_t i) { (void)s; if (current) { const Seg* g = seg(i); return g ? g->nTokens : 0; } return 1; }
EXPORT const char* wrapper_get_token_text_from_state(void* c, void* s, int32_t i, int32_t t) {
    (void)c; (void)s;
    if (current) { const Token* k = tok(i, t); return k ? k->text : NULL; }
    return "st";
}
EXPORT int64_t wrapper_get_token_t0_from_state(void* s, int32_t i, int32_t t) { (void)s; if (current) { const Token* k = tok(i, t); return k ? k->t0 : 0; } return 0; }
EXPORT int64_t wrapper_get_token_t1_from_state(void* s, int32_t i, int32_t t) { (void)s; if (current) { const Token* k = tok(i, t); return k ? k->t1 : 0; } return 1; }
EXPORT float wrapper_get_token_p_from_state(void* s, int32_t i, int32_t t) { (void)s; if (current) { const Token* k = tok(i, t); return k ? k->p : 0.0f; } return 0.25f; }
#endif
