/* A scripted stand-in for libgrebe with its four exports. Every call is
 * appended as one line to the file named by GREBE_STUB_LOG (when set):
 *   init <gpu layers> <context size> <model path>
 *   generate <max tokens> <temperature, %.9g of the float received> <prompt>
 *   free_text / free
 * Scripts: a model path containing "init-null" gives NULL; a prompt
 * containing "[null]" gives NULL, "[sleep:<ms>]" answers after that long,
 * "[hang]" after 2 s; otherwise the answer is the contents of the file
 * named by GREBE_STUB_REPLY when it is set and readable (read at each call,
 * so a test may change it between calls), else "echo:" + prompt. */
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

static void sleepMs(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

STUB_API void* wrapper_llm_init(const char* model_path, int32_t n_gpu_layers, int32_t n_ctx) {
    record("init %d %d %s", n_gpu_layers, n_ctx, model_path ? model_path : "(null)");
    if (model_path == NULL || strstr(model_path, "init-null") != NULL) return NULL;
    return malloc(1);
}

STUB_API char* wrapper_llm_generate(void* model, const char* prompt, int32_t max_tokens, float temperature) {
    record("generate %d %.9g %s", max_tokens, (double)temperature, prompt ? prompt : "(null)");
    if (model == NULL || prompt == NULL) return NULL;
    const char* sleep = strstr(prompt, "[sleep:");
    if (sleep != NULL) sleepMs(strtol(sleep + 7, NULL, 10));
    if (strstr(prompt, "[hang]") != NULL) sleepMs(2000);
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

STUB_API void wrapper_llm_free_text(char* text) {
    record("free_text");
    free(text);
}

STUB_API void wrapper_llm_free(void* model) {
    record("free");
    free(model);
}
