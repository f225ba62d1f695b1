#pragma once

// Local language-model post-processing.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(DictationProcessingMode, strict, corrector, full);
VARNEL_ENUM(LlmMemoryPolicy, alwaysLoaded, idleEvict, evictAfterEach);
VARNEL_ENUM(LlmModelType, qwen3_8b_q8, qwen3_8b_q4, qwen3_4b_q8, qwen3_4b_q4, gemma3_4b);
VARNEL_ENUM(LlmCategory, flagship, balanced, compact);
VARNEL_ENUM(ProcessingMode, dictation, note, message, planning, rescore, meetingSummaryMap,
            meetingSummaryReduce);

// The prompt the language model is given: the full instructions, or their
// compact form for a model whose context cannot hold them.
VARNEL_ENUM(LlmPromptForm, full, compact);

// Verdict of the rescoring guard; the ids appear in text forms and logs.
VARNEL_ENUM(RescoringRejectReason, accepted, disabled, emptyRescored, emptyRaw, lengthDiffExceeded,
            editDistanceExceeded, lowLexicalOverlap, numericLost, abbreviationLost,
            capitalizedEntityLost, termEntityLost, echoedPrompt, appendedChatter, addedWords, droppedWords);
VARNEL_ENUM_IDS(RescoringRejectReason, "accepted", "disabled", "empty_rescored", "empty_raw",
                "length_diff_exceeded", "edit_distance_exceeded", "low_lexical_overlap",
                "numeric_lost", "abbreviation_lost", "capitalized_entity_lost", "term_entity_lost",
                "echoed_prompt", "appended_chatter", "added_words", "dropped_words");

}  // namespace varnel
