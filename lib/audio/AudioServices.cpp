#include "audio/AudioServices.h"

#include "audio/AudioEngineV3.h"
#include "core/FileLogger.h"
#include "core/ServiceRows.h"
#include "runtime/RuntimePathResolver.h"

namespace varnel {

void registerAudioEngine(ServiceRows& rows) {
    rows.lazy<AudioEngineV3>([] {
        return std::make_shared<AudioEngineV3>(ServiceLocator::get<FileLogger>(), *ServiceLocator::get<RuntimePathResolver>());
    }, QStringLiteral("AudioEngineV3"));
}

}  // namespace varnel
