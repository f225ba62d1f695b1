#include "audio/AudioServices.h"

#include "audio/AudioBindings.h"
#include "audio/AudioEngineV3.h"
#include "core/AppLog.h"
#include "core/FileLogger.h"
#include "core/ServiceRows.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"

namespace varnel {

void registerAudioBindings(ServiceRows& rows) {
    rows.lazy<AudioBindings>([] { return std::make_shared<AudioBindings>(*ServiceLocator::get<FfiLoader>()); },
                             QStringLiteral("AudioBindings"));
}

void registerAudioEngine(ServiceRows& rows) {
    rows.lazy<AudioEngineV3>([] {
        // The audio library is bound before the engine exists. Without it
        // the device services are unavailable; the engine's worker reports
        // its own failure to open the library when capture starts.
        try {
            ServiceLocator::get<AudioBindings>();
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[di] AudioBindings недоступны: ") + QString::fromUtf8(e.what()));
        }
        return std::make_shared<AudioEngineV3>(ServiceLocator::get<FileLogger>(), *ServiceLocator::get<RuntimePathResolver>());
    }, QStringLiteral("AudioEngineV3"));
}

}  // namespace varnel
