/*
 * Opens the language-model library and fills the function pointers from its exports. The two
 * optional functions are bound as separate groups and must be checked for null before a call.
 */
#include "runtime/LlmBindings.h"

#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"

namespace varnel {

LlmBindings::LlmBindings(FfiLoader& loader, const QString& grebePath) {
    library = loader.loadLlama(grebePath);
    SymbolBinder b(loader, library);
    b.required(init, "wrapper_llm_init");
    b.required(generate, "wrapper_llm_generate");
    b.required(freeText, "wrapper_llm_free_text");
    b.required(free, "wrapper_llm_free");
    b.group(std::pair{&generateAbortable, "wrapper_llm_generate_abortable"});
    b.group(std::pair{&countTokens, "wrapper_llm_count_tokens"});
}

}  // namespace varnel
