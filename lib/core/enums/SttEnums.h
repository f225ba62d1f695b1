/*
 * Declares the value sets that describe speech engines, their decoding and activation modes, and
 * the decisions made while text is recognised. The macros come from EnumSupport.h; only the
 * Whisper interface mode adds explicit ids, since those are stored in the settings.
 */
#pragma once

// Speech recognition engines.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(SttEngineType, gigaamRnnt, whisper, realtimeWhisper, dualStream, whisperZedoravuLarge,
            experimentalFasterWhisper, parakeetTdtV3, nemotronV35, gigaamRealtime,
            realtimeZedoravu, gigaamMultilingualCompact, gigaamMultilingualFlagship,
            canary180mFlash);
// Shares names with SttEngineType but not positions: gigaamMultilingualCompact is sixth here and
// eleventh there, so an index from one list means nothing in the other.
VARNEL_ENUM(EngineFamily, gigaam, whisper, zedoravu, parakeet, nemotron, gigaamMultilingualCompact,
            gigaamMultilingualFlagship, canary180mFlash);
VARNEL_ENUM(ActivationMode, byPause, streaming, dualStream);
VARNEL_ENUM(EngineCategory, batch, streaming, dual, experimental);
VARNEL_ENUM(SttTargetPlatform, linux_, macos, windows);  // "linux" is a predefined macro
VARNEL_ENUM(SpeedClass, slow, medium, fast, realtime);
VARNEL_ENUM(TranscriptionPipeline, realtime, batch, chunkOnPause);
VARNEL_ENUM(SttDecodeType, greedy, whisper);
VARNEL_ENUM(WhisperModelType, base, small, medium, largeV3Turbo, largeV3TurboQ8, largeV3,
            zedoravuTurbo, zedoravuLargeV3, zedoravuLargeV3Q5, breezeAsr25, baseQ8, tinyEn, tinyEnQ8);
// The trailing underscores are needed because short and long are C++ keywords.
VARNEL_ENUM(RoutingDecision, short_, long_, continuousAgreement);
VARNEL_ENUM(CommitRejectionReason, alreadyCommitted, notStableAcrossDecodes, lowConfidence,
            tooCloseToWindowEdge);

// Setting "whisper_ui_mode" stores the id.
VARNEL_ENUM(WhisperUiMode, quickInsert, dictation, longRecording);
// Saved settings hold these texts, so a changed id no longer matches a value stored earlier.
VARNEL_ENUM_IDS(WhisperUiMode, "quick_insert", "dictation", "long_recording");

}  // namespace varnel
