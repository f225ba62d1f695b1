#pragma once

namespace varnel {

class ServiceRows;

// The service module's rows of the speech recognition, each group in its
// place of the module's order.

// The token stabilizer (a name only so far) and the domain prompt builder.
void registerPromptServices(ServiceRows& rows);
// The experimental-engine gate and the engine factory.
void registerSttEngineServices(ServiceRows& rows);

}  // namespace varnel
