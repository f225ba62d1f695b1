/* A scripted stand-in with libsnipe's four exports for the FfiDiarization
 * tests. STUB_SNIPE_MODE picks its answer: "canned" (default: the reply in
 * STUB_SNIPE_REPLY, else two turns), "status3" (status 3, a reply text that
 * must still be freed), "null-reply" (status 0, no reply), "malformed" (a
 * reply that is not JSON) or "null-init" (init gives NULL). It records its
 * calls for the tests. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct {
    int32_t threads, speakers;
    float minRegion, cluster, speech;
    int32_t inits, processes, lastRate, lastCount, freedStrings, freedContexts, liveStrings;
    char segmentation[512], embedding[512];
} stub_snipe_record;

static stub_snipe_record rec;

static int stub_mode(const char* mode) {
    const char* m = getenv("STUB_SNIPE_MODE");
    if (!m || !*m) m = "canned";
    return strcmp(m, mode) == 0;
}

static char* copy(const char* text) {
    char* out = malloc(strlen(text) + 1);
    if (out) strcpy(out, text);
    ++rec.liveStrings;
    return out;
}

EXPORT void* wrapper_diarization_init(const char* seg, const char* emb, int32_t threads, int32_t speakers, float minRegion,
                                      float cluster, float speech) {
    ++rec.inits;
    rec.threads = threads;
    rec.speakers = speakers;
    rec.minRegion = minRegion;
    rec.cluster = cluster;
    rec.speech = speech;
    strncpy(rec.segmentation, seg ? seg : "", sizeof rec.segmentation - 1);
    strncpy(rec.embedding, emb ? emb : "", sizeof rec.embedding - 1);
    if (stub_mode("null-init")) return NULL;
    return calloc(1, 16);
}

EXPORT int32_t wrapper_diarization_process(void* ctx, const float* samples, int32_t n, int32_t rate, char** reply) {
    ++rec.processes;
    rec.lastRate = rate;
    rec.lastCount = n;
    if (!ctx || !samples || n <= 0 || !reply || *reply != NULL) return 1;
    if (stub_mode("status3")) {
        *reply = copy("[]");
        return 3;
    }
    if (stub_mode("null-reply")) return 0;
    if (stub_mode("malformed")) {
        *reply = copy("[{\"start_ms\": 0, \"end_ms\": ");
        return 0;
    }
    const char* canned = getenv("STUB_SNIPE_REPLY");
    *reply = copy(canned ? canned
                         : "[{\"start_ms\":0,\"end_ms\":1200,\"speaker\":0},{\"start_ms\":1500,\"end_ms\":2600,\"speaker\":1}]");
    return 0;
}

EXPORT void wrapper_diarization_free_string(char* text) {
    if (!text) return;
    ++rec.freedStrings;
    --rec.liveStrings;
    free(text);
}

EXPORT void wrapper_diarization_free(void* ctx) {
    if (!ctx) return;
    ++rec.freedContexts;
    free(ctx);
}

EXPORT stub_snipe_record* stub_snipe_record_of_calls(void) { return &rec; }
EXPORT void stub_snipe_reset(void) { memset(&rec, 0, sizeof rec); }
