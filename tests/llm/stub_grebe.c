/* A scripted stand-in for libgrebe with its five exports. Every call is
 * appended as one line to the file named by GREBE_STUB_LOG (when set):
 *   init <gpu layers> <context size> <model path>
 *   generate <max tokens> <temperature, %.9g of the float received> <prompt>
 *   free_text / free
 * The abortable generation asks its question every 5 ms of a script's wait
 * and logs "aborted" when it was told to stop (it then gives NULL); built
 * with STUB_NO_ABORT, the library lacks it, as one built before it did.
 * Scripts: a model path containing "init-null" gives NULL; a prompt
 * containing "[null]" gives NULL, "[sleep:<ms>]" answers after that long,
 * "[hang]" after 2 s; otherwise the answer is the contents of the file
 * named by GREBE_STUB_REPLY when it is set and readable (read at each call,
 * so a test may change it between calls), else "echo:" + prompt.
 * The token count is one token per four bytes of the prompt, or <n> for a
 * prompt containing "[tokens:<n>]"; the build without the abortable
 * generation lacks it too. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define STUB_API __attribute__((visibility("default")))

static void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#include <stdarg.h>
static void record(const char* fmt, ...) {
    const char* path = getenv("GREBE_STUB_LOG");
    if (path == NULL || *path == '\0') return;
    FILE* f = fopen(path, "a");
    if (f == NULL) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

typedef int32_t (*should_abort_fn)(void*);

static void sleepMs(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

/* Waits ms, asking the question every 5 ms; 1 when told to stop. */
static int waitMs(long ms, should_abort_fn ask, void* data) {
    if (ask == NULL) {
        sleepMs(ms);
        return 0;
    }
    for (long waited = 0;; waited += 5) {
        if (ask(data) != 0) return 1;
        if (waited >= ms) return 0;
        sleepMs(ms - waited < 5 ? ms - waited : 5);
    }
}

STUB_API void* wrapper_llm_init(const char* model_path, int32_t n_gpu_layers, int32_t n_ctx) {
    record("init %d %d %s", n_gpu_layers, n_ctx, model_path ? model_path : "(null)");
    if (model_path == NULL || strstr(model_path, "init-null") != NULL) return NULL;
    return malloc(1);
}

static char* generate(void* model, const char* prompt, int32_t max_tokens, float temperature, should_abort_fn ask,
                      void* data) {
    record("generate %d %.9g %s", max_tokens, (double)temperature, prompt ? prompt : "(null)");
    if (model == NULL || prompt == NULL) return NULL;
    const char* sleep = strstr(prompt, "[sleep:");
    int aborted = 0;
    if (sleep != NULL) aborted = waitMs(strtol(sleep + 7, NULL, 10), ask, data);
    if (!aborted && strstr(prompt, "[hang]") != NULL) aborted = waitMs(2000, ask, data);
    if (aborted) {
        record("aborted");
        return NULL;
    }
    if (strstr(prompt, "[null]") != NULL) return NULL;
    const char* replyPath = getenv("GREBE_STUB_REPLY");
    if (replyPath != NULL && *replyPath != '\0') {
        FILE* f = fopen(replyPath, "rb");
        if (f != NULL) {
            char* reply = NULL;
            size_t size = 0;
            if (fseek(f, 0, SEEK_END) == 0) {
                long end = ftell(f);
                if (end >= 0 && fseek(f, 0, SEEK_SET) == 0) {
                    size = (size_t)end;
                    reply = malloc(size + 1);
                    if (reply != NULL) {
                        size = fread(reply, 1, size, f);
                        reply[size] = '\0';
                    }
                }
            }
            fclose(f);
            if (reply != NULL) return reply;
        }
    }
    size_t n = strlen(prompt);
    char* out = malloc(n + 6);
    if (out == NULL) return NULL;
    memcpy(out, "echo:", 5);
    memcpy(out + 5, prompt, n + 1);
    return out;
}

STUB_API char* wrapper_llm_generate(void* model, const char* prompt, int32_t max_tokens, float temperature) {
    return generate(model, prompt, max_tokens, temperature, NULL, NULL);
}

#ifndef STUB_NO_ABORT
STUB_API char* wrapper_llm_generate_abortable(void* model, const char* prompt, int32_t max_tokens, float temperature,
                                              should_abort_fn ask, void* data) {
    return generate(model, prompt, max_tokens, temperature, ask, data);
}
#endif

#ifndef STUB_NO_ABORT
STUB_API int32_t wrapper_llm_count_tokens(void* model, const char* prompt) {
    if (model == NULL || prompt == NULL) return -1;
    const char* given = strstr(prompt, "[tokens:");
    if (given != NULL) return (int32_t)strtol(given + 8, NULL, 10);
    return (int32_t)((strlen(prompt) + 3) / 4);
}
#endif

STUB_API void wrapper_llm_free_text(char* text) {
    record("free_text");
    free(text);
}

STUB_API void wrapper_llm_free(void* model) {
    record("free");
    free(model);
}
