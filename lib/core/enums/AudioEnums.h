/*
 * Declares the value sets for capture sessions, voice activity, devices, playback, cues, retention
 * and capture sources, each as an enum class with the traits that the templates in EnumSupport.h
 * read.
 */
#pragma once

// Audio capture and processing.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(AudioSessionState, idle, warming, ready, capturing, released);
VARNEL_ENUM(VadState, idle, listening, speaking, ending, finalizing);
VARNEL_ENUM(VadEventType, speechStart, speechEnd, silence, discontinuity);
VARNEL_ENUM(EmitterState, idle, listening, speechActive, speechEnding, finalizing);
VARNEL_ENUM(AudioDeviceKind, input, output, monitor, loopback);
VARNEL_ENUM(AudioPlaybackStatus, idle, loading, ready, playing, paused, unavailable);
VARNEL_ENUM(RecordingCueEvent, start, stop);
VARNEL_ENUM(AudioRetentionPolicy, deleteAfterTranscription, keep, deleteAfterDays);

// Setting "capture_source" stores the id (default mic).
VARNEL_ENUM(CaptureSource, mic, systemAudio, file);
// Entries pair with values by position: systemAudio has the id "system", while its name text
// remains "systemAudio".
VARNEL_ENUM_IDS(CaptureSource, "mic", "system", "file");
VARNEL_ENUM_LABELS(CaptureSource, "Микрофон", "Звук компьютера", "Файл");

}  // namespace varnel
