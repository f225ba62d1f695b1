#pragma once

// Every closed vocabulary of App, values in declared order. The API lives in
// EnumSupport.h; the per-subsystem headers may be included on their own.
//
// Attached data beyond ids, labels and descriptions:
//   appRoutePath(AppRoute), appRouteGroup(AppRoute)   CoreEnums.h
//   deviceProfileText(DeviceProfile)                  RuntimeEnums.h
//   exportFormatExtension(ExportFormat)               StorageEnums.h
//
// Values with ids (stored and exchanged by id): AppRoute, ManifestComponentKind,
// CaptureSource, WhisperUiMode, HotkeyActivationMode, PasteMethod, TypingTool,
// AutoSubmitKey, ClipboardHandling, RescoringRejectReason, ExportFormat,
// FeedbackType. Labels: CaptureSource, HotkeyActivationMode, PasteMethod,
// TypingTool, AutoSubmitKey, ClipboardHandling, ExportFormat, FeedbackType.
// Descriptions: HotkeyActivationMode, PasteMethod, TypingTool, AutoSubmitKey,
// ClipboardHandling.

#include "core/enums/AudioEnums.h"
#include "core/enums/BenchmarkEnums.h"
#include "core/enums/CoreEnums.h"
#include "core/enums/DictationEnums.h"
#include "core/enums/EnumSupport.h"
#include "core/enums/LlmEnums.h"
#include "core/enums/MeetingEnums.h"
#include "core/enums/OnboardingEnums.h"
#include "core/enums/RuntimeEnums.h"
#include "core/enums/StorageEnums.h"
#include "core/enums/SttEnums.h"
#include "core/enums/UpdateEnums.h"
