// The token vocabulary of a speech model, read from its JSON vocabulary file:
// the quoted strings of the array (class order) and an optional "blank_id".
#pragma once

#include <cstdint>

struct ctc_vocab {
    char** tokens;     // count heap strings, UTF-8, NUL-terminated
    int32_t count;     // at least 1
    int32_t blank_id;  // CTC blank class
    int32_t space_id;  // word-separator token, -1 when there is none
};

namespace kestrel {

// NULL on failure (the cause is logged as a "[ctc_decoder]" line).
ctc_vocab* ctc_vocab_load(const char* path);
void ctc_vocab_free(ctc_vocab* vocab);

}  // namespace kestrel
