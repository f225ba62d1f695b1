#pragma once

namespace varnel {

class ServiceRows;

// The service module's rows of the speech recognition, each group in its
// place of the module's order.

// The domain prompt builder (the engine factory's, for the whisper prompts).
void registerPromptBuilder(ServiceRows& rows);
// The experimental-engine gate and the engine factory.
void registerSttEngineServices(ServiceRows& rows);

}  // namespace varnel
