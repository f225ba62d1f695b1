#pragma once

// Benchmark, tuning and calibration.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(AudioCategory, clean, noisy, fastSpeech, generated);
// The text forms of datasets, logs and reports.
VARNEL_ENUM_IDS(AudioCategory, "clean", "noisy", "fast_speech", "generated");
VARNEL_ENUM(BenchmarkTier, smoke, frozen, publicSanity);  // compared in this order
VARNEL_ENUM_IDS(BenchmarkTier, "smoke", "frozen", "public_sanity");
VARNEL_ENUM(Severity, info, warning, critical);
VARNEL_ENUM(RegressionVerdict, pass, warn, fail);
VARNEL_ENUM(ErrorCategory, digits, foreignWords, missing, added, phonetic);
// The labels of the error analysis (its summary and the screens).
VARNEL_ENUM_LABELS(ErrorCategory, "Числа", "Англицизмы", "Пропуски", "Вставки", "Фонетика");
VARNEL_ENUM(EditType, correct, substitution, deletion, insertion);
VARNEL_ENUM(CalibrationState, idle, recording, computing, done, error);

}  // namespace varnel
