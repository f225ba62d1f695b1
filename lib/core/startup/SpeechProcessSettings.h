#pragma once

namespace varnel {

// The process settings of every program that runs the speech engines
// (varnel, varnel-bench), made before any thread exists.
class SpeechProcessSettings {
public:
    // Telemetry of the speech runtime off, then the passive OpenMP wait
    // policy: the process starts itself again with it unless the user chose
    // one (returns only when it runs on as it is).
    static void apply(char** argv);
};

}  // namespace varnel
