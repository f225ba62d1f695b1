// Greedy and prefix-beam decoding of CTC log-probabilities (T x C floats,
// time-major) into text, and the language-model hook of the beam search.
#pragma once

#include "vocab.h"

namespace kestrel {

// Heap text (malloc), never NULL short of the allocator failing.
char* ctc_decode_greedy(const float* log_probs, int T, int C, const ctc_vocab* vocab);
char* ctc_decode_beam(const float* log_probs, int T, int C, const ctc_vocab* vocab, void* lm, int beam_width,
                      float alpha, float beta);

// No n-gram model is compiled in: logs that and gives NULL.
void* kenlm_load(const char* path);
void kenlm_free(void* lm);

}  // namespace kestrel
