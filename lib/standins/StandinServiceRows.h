#pragma once

namespace varnel {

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

}  // namespace varnel
