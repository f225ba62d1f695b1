/*
 * Loads the whisper wrapper and fills the object's function pointers, the required ones first. A
 * missing required function throws out of the constructor, while a missing optional one leaves its
 * whole group null. Callers therefore test an optional entry, or the matching has method, before
 * calling it.
 */
#include "runtime/WhisperBindings.h"

#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"

namespace varnel {

WhisperBindings::WhisperBindings(FfiLoader& loader) {
    library = loader.loadWhisper();
    SymbolBinder b(loader, library);
    b.required(init, "wrapper_init");
    b.required(transcribe, "wrapper_transcribe");
    b.required(nSegments, "wrapper_n_segments");
    b.required(getSegmentText, "wrapper_get_segment_text");
    b.required(free, "wrapper_free");
    // Four groups of one entry each, so a library without one of these functions still offers the
    // others.
    b.group(std::pair{&transcribeWithPrompt, "wrapper_transcribe_with_prompt"});
    b.group(std::pair{&transcribeTuned, "wrapper_transcribe_tuned"});
    b.group(std::pair{&transcribeWindowed, "wrapper_transcribe_windowed"});
    b.group(std::pair{&transcribeBounded, "wrapper_transcribe_bounded"});
    // Bound together so that hasSegmentTimes can test getSegmentT0 alone; hasTokens relies on the
    // next group in the same way.
    b.group(std::pair{&getSegmentT0, "wrapper_get_segment_t0"}, std::pair{&getSegmentT1, "wrapper_get_segment_t1"});
    b.group(std::pair{&nTokens, "wrapper_n_tokens"}, std::pair{&getTokenText, "wrapper_get_token_text"},
            std::pair{&getTokenT0, "wrapper_get_token_t0"}, std::pair{&getTokenT1, "wrapper_get_token_t1"},
            std::pair{&getTokenP, "wrapper_get_token_p"});
    // A pair, since a state that was released has to be prepared again before the next use.
    b.group(std::pair{&releaseState, "wrapper_release_state"}, std::pair{&prepareState, "wrapper_prepare_state"});
    // Lacking even wrapper_get_token_p_from_state empties this whole group and makes hasStates
    // false.
    b.group(std::pair{&initState, "wrapper_init_state"}, std::pair{&freeState, "wrapper_free_state"},
            std::pair{&transcribeWithState, "wrapper_transcribe_with_state"},
            std::pair{&transcribeTunedWithState, "wrapper_transcribe_tuned_with_state"},
            std::pair{&nSegmentsFromState, "wrapper_n_segments_from_state"},
            std::pair{&getSegmentTextFromState, "wrapper_get_segment_text_from_state"},
            std::pair{&getSegmentT0FromState, "wrapper_get_segment_t0_from_state"},
            std::pair{&getSegmentT1FromState, "wrapper_get_segment_t1_from_state"},
            std::pair{&nTokensFromState, "wrapper_n_tokens_from_state"},
            std::pair{&getTokenTextFromState, "wrapper_get_token_text_from_state"},
            std::pair{&getTokenT0FromState, "wrapper_get_token_t0_from_state"},
            std::pair{&getTokenT1FromState, "wrapper_get_token_t1_from_state"},
            std::pair{&getTokenPFromState, "wrapper_get_token_p_from_state"});
}

}  // namespace varnel
