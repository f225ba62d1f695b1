/*
 * Declares the stages, screen states, errors and media types of meetings and file transcription;
 * with no id tables here, the values have only name texts and positions.
 */
#pragma once

// Meetings and file transcription.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(MeetingPipelineStage, cancelingEcho, decodingMic, decodingSystem, diarizing,
            summarizing);
VARNEL_ENUM(MeetingScreenState, idle, starting, recording, processing, done, error);
VARNEL_ENUM(MeetingError, startFailed, notStarted, decodeFailed);
VARNEL_ENUM(FileTranscriptionPhase, extracting, transcribing);
VARNEL_ENUM(FileTranscriptionType, audio, video);
VARNEL_ENUM(MediaKind, audio, video);

}  // namespace varnel
