/* A small canary engine library; like the real one it needs ONNX Runtime.
 *
 * It records the arguments of its last init and process calls and counts its
 * handles and texts; stub_canary_script sets what the next calls give. Tests
 * reach the stub_canary_* functions through dlsym on the same file. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

int ort_stub_version(void);

static int g_init_null = 0;     /* init gives NULL */
static int g_process_rc = 0;    /* process gives this code */
static int g_process_text = 1;  /* with rc 0: store a text (else leave the cell NULL) */
static char g_text[256] = "canary";
static char g_init_args[4096];
static int32_t g_process_n = -1;
static int32_t g_process_rate = -1;
static float g_process_first = 0.0f;
static int g_live_handles = 0;
static int g_live_texts = 0;
static int g_process_calls = 0;

static const char* or_null(const char* s) { return s ? s : "NULL"; }

EXPORT void stub_canary_script(int init_null, int process_rc, int process_text, const char* text) {
    g_init_null = init_null;
    g_process_rc = process_rc;
    g_process_text = process_text;
    snprintf(g_text, sizeof g_text, "%s", text ? text : "canary");
}
/* "encoder|decoder|tokens|a|source|target|b|c|d|e|options" of the last init. */
EXPORT const char* stub_canary_init_args(void) { return g_init_args; }
EXPORT int32_t stub_canary_process_count(void) { return g_process_n; }
EXPORT int32_t stub_canary_process_rate(void) { return g_process_rate; }
EXPORT float stub_canary_process_first(void) { return g_process_first; }
EXPORT int stub_canary_process_calls(void) { return g_process_calls; }
EXPORT int stub_canary_live_handles(void) { return g_live_handles; }
EXPORT int stub_canary_live_texts(void) { return g_live_texts; }

EXPORT void* wrapper_canary_init(const char* e, const char* d, const char* t, int32_t a, const char* l1, const char* l2,
                                 int32_t b, int32_t c, int32_t d2, int32_t e2, const char* x) {
    snprintf(g_init_args, sizeof g_init_args, "%s|%s|%s|%d|%s|%s|%d|%d|%d|%d|%s", or_null(e), or_null(d), or_null(t),
             (int)a, or_null(l1), or_null(l2), (int)b, (int)c, (int)d2, (int)e2, or_null(x));
    if (g_init_null || ort_stub_version() != 31) return NULL;
    ++g_live_handles;
    return malloc(8);
}
EXPORT int32_t wrapper_canary_process(void* c, float* p, int32_t n, int32_t sr, char** out) {
    (void)c;
    ++g_process_calls;
    g_process_n = n;
    g_process_rate = sr;
    g_process_first = (p && n > 0) ? p[0] : 0.0f;
    *out = NULL;
    if (g_process_rc != 0) return g_process_rc;
    if (g_process_text) {
        *out = strdup(g_text);
        ++g_live_texts;
    }
    return 0;
}
EXPORT void wrapper_canary_free_string(const char* t) {
    if (t) --g_live_texts;
    free((void*)t);
}
EXPORT void wrapper_canary_free(void* c) {
    if (c) --g_live_handles;
    free(c);
}
