#pragma once

// Every service of a subsystem that is not built yet, as a StandinService.
// Replace a line here (and its row in the service module) when the real
// service lands.

#include "standins/StandinService.h"

// Dictation flow
VARNEL_STANDIN(OverlayTranscriptPreviewController)
VARNEL_STANDIN(BatchRecordingSession)
// Meetings and file transcription
// Language model
// Benchmark and calibration
