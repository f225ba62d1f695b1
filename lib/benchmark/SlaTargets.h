#pragma once

namespace varnel {

// The service-level targets of the advisor: above the first value a metric
// warns, above the second it is critical.
struct SlaTargets {
    double werWarning = 0.12, werCritical = 0.20;
    double latencyWarningMs = 250, latencyCriticalMs = 500;
    double dropWarning = 0.03, dropCritical = 0.05;
    double hallucinationWarning = 0.01, hallucinationCritical = 0.03;
};

}  // namespace varnel
