#pragma once

namespace varnel {

class ServiceRows;

// The row of the main loop's audio-library bindings (made on first request,
// over the FfiLoader).
void registerAudioBindings(ServiceRows& rows);
// The service module's row of the audio engine: the one engine of the
// dictation (the meetings make engines of their own).
void registerAudioEngine(ServiceRows& rows);

}  // namespace varnel
