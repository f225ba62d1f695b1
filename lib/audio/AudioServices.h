#pragma once

#include <memory>

namespace varnel {

class ServiceRows;

// The row of the main loop's audio-library bindings (made on first request,
// over the FfiLoader).
void registerAudioBindings(ServiceRows& rows);
// The service module's row of the audio engine: the one engine of the
// dictation (the meetings make engines of their own).
void registerAudioEngine(ServiceRows& rows);
// The echo canceller: libkite's bindings, made now (none when the library is
// missing or refused, after the warning), and the EchoCancellerPort over them
// (an FfiAec either way). Returns the bindings or null.
std::shared_ptr<void> registerEchoCancellation(ServiceRows& rows);

}  // namespace varnel
