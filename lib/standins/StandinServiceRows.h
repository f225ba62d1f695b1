#pragma once

#include <memory>

namespace varnel {

class PreferencesStore;
class ServiceRows;

// The service module's rows of the subsystems that only have stand-ins so
// far, each group in its place of the module's order. A subsystem that
// arrives takes its rows into a register function of its own folder.

// File transcription and meetings.
void registerFileAndMeetingServices(ServiceRows& rows);
// Updates, sound cues, feedback and the error interceptor (installed by
// start-up, made now).
void registerUpdateAndFeedbackServices(ServiceRows& rows);
// Calibration, benchmark and the engine comparison.
void registerBenchmarkServices(ServiceRows& rows);
// The onboarding over the runtime components' checks.
void registerOnboardingServices(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs);

}  // namespace varnel
