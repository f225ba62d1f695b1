/*
 * Declares the value sets for native libraries, compute backends, model files and downloads with
 * the macros of EnumSupport.h. Two of them also have written forms that differ from their
 * enumerator names: one through an id list, the other through a text function.
 */
#pragma once

// Native runtime and model management.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(LibraryIntegrityStatus, verified, skippedUnknown, failedMissing, failedMismatch,
            failedIoError);
VARNEL_ENUM(ResolutionSource, runtimeDownloaded, bundleAssets, systemSearch);
VARNEL_ENUM(GgmlBackend, cuda, vulkan, metal, cpu);
VARNEL_ENUM(OnnxProvider, cuda, directml, coreml, cpu);
VARNEL_ENUM(GigaamPrecision, fp32, int8);
// Positions are not shared with the other backend lists: cpu is second here but fourth in
// GgmlBackend and OnnxProvider, so convert by value and not by index.
VARNEL_ENUM(GpuBackend, metal, cpu);
VARNEL_ENUM(GpuComponent, stt, llm);

// Device class; positions order the classes (lowEnd < midRange < highEnd).
VARNEL_ENUM(DeviceProfile, lowEnd, midRange, highEnd);
QString deviceProfileText(DeviceProfile profile);  // "low-end", "mid-range", "high-end"

VARNEL_ENUM(ModelFit, ok, heavy);
VARNEL_ENUM(MemoryRisk, safe, constrained);
VARNEL_ENUM(Runtime, onnx, mlx);
VARNEL_ENUM(ModelKind, stt, llm, diarization);
VARNEL_ENUM(ModelType, sttOnnx, sttWhisper, vad, llm, vocab, diarizationSegmentation,
            diarizationEmbedding, sttMlxWeights);
VARNEL_ENUM(ModelFileState, missing, partial, corrupted, valid);
VARNEL_ENUM(ModelCommercialUse, permitted, conditional);
VARNEL_ENUM(DownloadState, pending, downloading, verifying, completed, failed, cancelled);
// A good end is called success here but completed in DownloadState, so the two cannot be matched
// by name.
VARNEL_ENUM(DownloadOutcome, success, cancelled, failed);
// Phase of one runtime-component download, as its progress reports say.
VARNEL_ENUM(ComponentDownloadState, downloading, paused, verifying, done, error, cancelled);

VARNEL_ENUM(ManifestComponentKind, sttRuntime, sttModel, llmRuntime, llmModel, onnxRuntime,
            onnxModel);
// The ids stand in the order of the enumerators, sttRuntime beside "stt_runtime"; a new kind
// belongs at the same place in both lists.
VARNEL_ENUM_IDS(ManifestComponentKind, "stt_runtime", "stt_model", "llm_runtime", "llm_model",
                "onnx_runtime", "onnx_model");

VARNEL_ENUM(ComponentIntegrityStatus, valid, missing, sizeMismatch, hashMismatch, ioError);
// Has no onnxModel and is ordered differently from ManifestComponentKind: the second entry is
// llmModel here and sttModel there.
VARNEL_ENUM(LegacyArtifactKind, sttModel, llmModel, sttRuntime, llmRuntime, onnxRuntime);
VARNEL_ENUM(PackageManager, apt, dnf, pacman, zypper, homebrew, unknown);
VARNEL_ENUM(LinuxDistro, debian, ubuntu, fedora, rhel, arch, manjaro, opensuse, unknown);
VARNEL_ENUM(InputAccessStatus, ok, reloginPending, needsInputGroup, unavailable);

}  // namespace varnel
