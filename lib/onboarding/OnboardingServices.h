#pragma once

namespace varnel {

class ServiceRows;

// The model auto-selection rows of the service module: SttAutoSelector (over
// the GPU port and the model registry) and LlmAutoSelector (over the GPU port).
void registerAutoSelectors(ServiceRows& rows);

}  // namespace varnel
