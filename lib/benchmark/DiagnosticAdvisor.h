#pragma once

#include "benchmark/Diagnosis.h"
#include "benchmark/SlaTargets.h"
#include "core/enums/Enums.h"

namespace varnel {

// Compares a run's metrics with the SLA targets and recommends which
// pipeline parameters to move, keeping only the changes of components the
// engine has. A metric that is not a number warns. Pure; console lines.
class DiagnosticAdvisor {
public:
    static Diagnosis diagnose(const SlaTargets& targets, const DiagnosticMetrics& metrics, SttEngineType engine);
};

}  // namespace varnel
