#pragma once

#include "core/enums/Enums.h"

namespace varnel {

// The settings of a realtime whisper engine: constructor defaults, replaced
// by the tuning keys at init.
struct RealtimeWhisperConfig {
    int windowSizeMs = 6000;
    int stepMs = 500;
    int minWindowMs = 3000;
    int nThreads = 4;
    // The final's threads after the stop, when capture no longer runs
    // beside it (0: nThreads); unconfigured, the processors, at most four.
    int stopThreads = 0;
    // Every decode (final, speculative final, previews, the long session's
    // windows and the agreement steps) takes only the free processors of its
    // threads, chosen before each one (see DecodeThreads); on with the
    // automatic thread count.
    bool threadsFollowLoad = false;
    int prePadMs = 200;
    double temperature = 0.0;
    int beamSize = 0;
    int bestOf = 1;
    // The beams of a short final decoded after the key came up, when the
    // user waits for it (below 0: beamSize); the speculative final, decoded
    // at a pause while the key is held, always takes beamSize.
    int stopBeamSize = -1;
    // Threads of a preview decode (0: half the final's, at least 1): capture
    // and the rest of the program run beside it.
    int previewThreads = 0;
    // The short decodes' encoder window: the audio plus the margin, never
    // below the floor (a floor of 0: the model's whole 30 s window); the
    // wrapper makes it whole blocks of 5.12 s, so two blocks at the least.
    // One block decodes the short clips faster but loses words on some of
    // them ("five five" became "5.", a soft "Ну да." another word).
    int shortWindowFloorMs = 10000;
    int shortWindowMarginMs = 1000;
    // Whisper's temperature fallback on the final (previews never use it).
    bool finalFallback = true;
    // Every decode's token budget: this many tokens a second of audio, never
    // fewer than the floor (0 a second: no budget). Speech decodes at up to
    // about 5 (English) and 10 (Russian) tokens a second of its clip.
    double tokenBudgetPerSecond = 15.0;
    int tokenBudgetFloor = 24;
    // The final's fallback passes run only while they have taken less than
    // this many times the first pass's time.
    double fallbackBudgetFactor = 2.0;
    // The final's deadline from its start: base + per second of audio, on
    // deadlineThreads threads (fewer threads get proportionally longer; 0 ms
    // base and per second: no deadline).
    int finalDeadlineBaseMs = 900;
    int finalDeadlinePerSecondMs = 60;
    int deadlineThreads = 4;
    bool domainPromptEnabled = true;
    bool shortPreviewEnabled = true;
    int shortPreviewIntervalMs = 800;
    // A chunk ending in this much of a pause (AudioChunk::pauseMs) while the
    // key is held (the whisper family's capture sends one at 64 ms of it)
    // starts the speculative final (0: none).
    int speculativePauseMs = 50;
    // The decoder state is let go a second after each stream's final (most
    // of what a decode leaves resident) and made again at the next start.
    // Off unless asked: with it the parity road's WER rose by about 1.4
    // points (two runs against three), though a direct decode on a new
    // state gives the same words.
    bool releaseStateWhenIdle = false;
    WhisperUiMode uiMode = WhisperUiMode::dictation;
    int longTickIntervalMs = 500;

    bool operator==(const RealtimeWhisperConfig&) const = default;
};

}  // namespace varnel
