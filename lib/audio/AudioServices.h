#pragma once

namespace varnel {

class ServiceRows;

// The service module's row of the audio engine: the one engine of the
// dictation (the meetings make engines of their own).
void registerAudioEngine(ServiceRows& rows);

}  // namespace varnel
