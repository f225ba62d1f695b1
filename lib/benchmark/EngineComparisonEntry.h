#pragma once

#include "benchmark/ErrorAnalysis.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// The outcome of one engine of a comparison: the type asked for, the name
// of the engine that ran (the factory may have fallen back), its transcript
// scored against the reference, and the wall-clock time from just before
// the engine was created to the end of the transcription.
struct EngineComparisonEntry {
    SttEngineType engineType = SttEngineType::gigaamRnnt;
    QString engineName;
    QString hypothesis;
    TranscriptMetrics metrics;
    ErrorAnalysis analysis;
    qint64 elapsedMs = 0;
};

}  // namespace varnel
