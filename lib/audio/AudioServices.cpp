/*
 * Sets up the audio rows of the service table. Three rows are lazy, so their factories fetch
 * dependencies from ServiceLocator only when run, while the echo-cancellation bindings are built
 * during registration itself. On the engine and echo paths a failed library load is logged and
 * swallowed, so both services can still be made.
 */
#include "audio/AudioServices.h"

#include "audio/AecBindings.h"
#include "audio/AudioBindings.h"
#include "audio/AudioEngineV3.h"
#include "audio/FfiAec.h"
#include "core/AppLog.h"
#include "core/Errors.h"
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
            // Called for its side effect only: the result is dropped, and a throw must not keep
            // the engine from being made.
            ServiceLocator::get<AudioBindings>();
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[di] AudioBindings недоступны: ") + QString::fromUtf8(e.what()));
        }
        return std::make_shared<AudioEngineV3>(ServiceLocator::get<FileLogger>(), *ServiceLocator::get<RuntimePathResolver>());
    }, QStringLiteral("AudioEngineV3"));
}

std::shared_ptr<void> registerEchoCancellation(ServiceRows& rows) {
    std::shared_ptr<AecBindings> bindings;
    try {
        auto loader = ServiceLocator::get<FfiLoader>();
        bindings = std::make_shared<AecBindings>(*loader);
        AppLog::debugPrint(QStringLiteral("[AecBindings] загружена: ") + loader->baseDir());
        // Reached only once the constructor has succeeded, so a failed load adds no AecBindings
        // row.
        rows.instance<AecBindings>(bindings, QStringLiteral("AecBindings"));
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[di] ВНИМАНИЕ: AecBindings недоступны: ") + errorText(e));
    }
    // The lambda holds its own shared_ptr copy, which keeps the bindings alive for later requests;
    // after a failure it hands FfiAec a null pointer.
    rows.lazy<EchoCancellerPort>([bindings]() -> std::shared_ptr<EchoCancellerPort> { return std::make_shared<FfiAec>(bindings); },
                                 QStringLiteral("EchoCancellerPort"));
    return bindings;
}

}  // namespace varnel
