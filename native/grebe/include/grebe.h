/* libgrebe: a GGUF chat model behind six plain C functions, over
 * llama.cpp. wrapper_llm_init loads a model with a context of n_ctx tokens;
 * wrapper_llm_generate continues a prompt (special tokens in it are parsed,
 * so chat-template markers are the model's control tokens) until an
 * end-of-generation token or max_tokens, sampling at the given temperature
 * with a fixed seed: the same prompt gives the same answer. GREBE_MAX_TOKENS,
 * when set, lowers max_tokens to it (after the check that the prompt and
 * max_tokens fit the context), for tests that need no longer answers. The returned
 * text belongs to the library and is released with wrapper_llm_free_text.
 * The context keeps up to four held prefixes, one per kind of prompt (the
 * last request whose prompt began as this one's, with its answer): a prompt
 * is read from where it parts from the one it shares most with, so requests
 * of different kinds may alternate. They share the context's n_ctx cells.
 * wrapper_llm_count_tokens gives a prompt's token count (-1 on failure), so
 * a caller can check it against the context before it asks.
 * wrapper_llm_generate_abortable is the same generation with a question the
 * library asks before every token and inside every decode: a nonzero answer
 * ends it at once with NULL (the caller gave up on it), so a given-up answer
 * costs no more processor time. The question is asked on the library's
 * threads and must be cheap and thread-safe.
 * Every failure gives NULL and a line on stderr with the prefix "[grebe]";
 * no C++ exception leaves the library. One generation runs at a time per
 * handle; calls on one handle from several threads wait for each other. */
#ifndef GREBE_H
#define GREBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GREBE_API __attribute__((visibility("default")))

typedef struct grebe_model grebe_model;
typedef int32_t (*grebe_should_abort)(void* user_data);

GREBE_API grebe_model* wrapper_llm_init(const char* model_path, int32_t n_gpu_layers, int32_t n_ctx);
GREBE_API char* wrapper_llm_generate(grebe_model* model, const char* prompt, int32_t max_tokens, float temperature);
GREBE_API char* wrapper_llm_generate_abortable(grebe_model* model, const char* prompt, int32_t max_tokens,
                                              float temperature, grebe_should_abort should_abort, void* user_data);
GREBE_API int32_t wrapper_llm_count_tokens(grebe_model* model, const char* prompt);
GREBE_API void wrapper_llm_free_text(char* text);
GREBE_API void wrapper_llm_free(grebe_model* model);

#ifdef __cplusplus
}
#endif

#endif
