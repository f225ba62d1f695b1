#include "onboarding/OnboardingServices.h"

#include "core/ServiceRows.h"
#include "onboarding/LlmAutoSelector.h"
#include "onboarding/SttAutoSelector.h"
#include "platform/GpuInfoPort.h"
#include "runtime/ModelRegistry.h"

namespace varnel {

void registerAutoSelectors(ServiceRows& rows) {
    rows.lazy<SttAutoSelector>([] {
        return std::make_shared<SttAutoSelector>(ServiceLocator::get<GpuInfoPort>(), ServiceLocator::get<ModelRegistry>());
    });
    rows.lazy<LlmAutoSelector>([] { return std::make_shared<LlmAutoSelector>(ServiceLocator::get<GpuInfoPort>()); });
}

}  // namespace varnel
