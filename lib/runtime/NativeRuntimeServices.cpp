/*
 * Adds the native runtime's services to the service rows, from the path resolver and library
 * loader up to the engine bindings built on them. registerNativeLoader has to run before
 * registerNativeBindings and registerMeetingBindings, because both fetch the FfiLoader as soon as
 * they are called, while the speech and Whisper factories fetch it only when they run. A library
 * that fails to bind is handled in three ways: the speech engine gets an unbound object, the
 * Whisper factory passes the exception on, and diarization goes on with a null pointer. The
 * component and update functions at the end mostly note names for factories registered in one
 * call.
 */
#include "runtime/NativeRuntimeServices.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/Json.h"
#include "core/ServiceRows.h"
#include "core/startup/CoTask.h"
#include "platform/GpuInfoPort.h"
#include "platform/NativeLoaderPort.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/RuntimeServices.h"
#include "runtime/SttEngineBindings.h"
#include "runtime/VramBudget.h"
#include "runtime/WhisperBindings.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/DiarizationBindings.h"
#include "meetings/FfiDiarization.h"
#include "standins/StandinServices.h"
#include "storage/security/SecurityAuditLog.h"

#include <QFileInfo>

namespace varnel {

namespace {

// Binds a native library over the registered loader; a failure prints the
// warning and what is disabled, then passes on.
template <typename B>
std::shared_ptr<B> bindOrWarn(const QString& name, const QString& disabledLine) {
    // Fetched outside the try, so a failure to get the loader itself passes on without the two
    // lines about a disabled engine.
    auto loader = ServiceLocator::get<FfiLoader>();
    try {
        return std::make_shared<B>(*loader);
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[di] ВНИМАНИЕ: ") + name + QStringLiteral(" недоступны: ") + errorText(e));
        AppLog::debugPrint(disabledLine);
        // Rethrows the same exception, which leaves the choice to the caller: the
        // SttEngineBindings factory turns it into an unbound object, the WhisperBindings factory
        // lets it through.
        throw;
    }
}

}  // namespace

void registerVramBudget(ServiceRows& rows, std::shared_ptr<FileLogger> log) {
    // The closure owns a share of the logger, and the factory below keeps a copy of the closure,
    // so the logger outlives this call.
    auto writer = [log = std::move(log)](const QString& tag, const QString& message) { log->log(tag, message); };
    rows.lazy<VramBudget>([writer] {
        auto gpu = ServiceLocator::get<GpuInfoPort>();
        // The budget receives a function instead of a number: the GPU port is asked when the
        // budget calls it, not while the budget is being built.
        return std::make_shared<VramBudget>([gpu] { return gpu->vramMb(); }, writer);
    });
}

std::shared_ptr<RuntimePathResolver> registerNativeLoader(ServiceRows& rows, std::shared_ptr<NativeLoaderPort> nativeLoader,
                                                          const QString& appDataDir) {
    // With an appDataDir of "/data/app" the resolver works on "/data/app/runtime". The loader's
    // base folder is read once, here; the existence test is passed in as a function.
    auto resolver = std::make_shared<RuntimePathResolver>(appDataDir + QStringLiteral("/runtime"), nativeLoader->resolveBaseDir(),
                                                          [](const QString& p) { return QFileInfo::exists(p); });
    rows.instance<RuntimePathResolver>(resolver, QStringLiteral("RuntimePathResolver"));
    // The loader is built from a reference to the resolver, so the factory captures the shared
    // pointer to keep that object alive until it runs.
    rows.lazy<FfiLoader>([nativeLoader, resolver] { return std::make_shared<FfiLoader>(nativeLoader, *resolver); });
    return resolver;
}

QFuture<void> registerNativeBindings(ServiceRows& rows, std::function<void(ServiceRows&)> audioBindingsRow) {
    // The coroutine lambda captures nothing on purpose: the closure is a temporary that is gone
    // once this statement ends, while the body may still be suspended. What it needs comes in as
    // parameters, which live in the coroutine frame. `rows` is a reference even there, so the
    // caller must keep it alive until the future finishes.
    return [](ServiceRows& rows, std::function<void(ServiceRows&)> audioBindingsRow) -> CoTask {
        {
            auto loader = ServiceLocator::get<FfiLoader>();
            auto audit = ServiceLocator::get<SecurityAuditLog>();
            // A named sink: GCC 12 destroys a lambda (or aggregate) temporary of a
            // co_await expression twice, which released `audit` once too often.
            IntegrityAuditSink toAuditLog = [audit](AuditEventType type, AuditSeverity severity, const QVariantMap& details) {
                // Each detail is flattened to text: the number 42 is stored as "42", and a value
                // QVariant can't turn into a string becomes an empty one.
                OrderedJson json = OrderedJson::object();
                for (auto it = details.cbegin(); it != details.cend(); ++it) {
                    json[it.key().toStdString()] = it.value().toString().toStdString();
                }
                audit->log(type, severity, json);
            };
            // The rows below are added only after this wait is over; if it throws, neither the
            // audio row nor the speech row is added.
            co_await FfiLoader::wireIntegrity(loader, std::move(toAuditLog));
        }
        audioBindingsRow(rows);
        rows.lazy<SttEngineBindings>([] {
            try {
                return bindOrWarn<SttEngineBindings>(QStringLiteral("SttEngineBindings"), QStringLiteral("[di] GigaAM STT будет отключён"));
            } catch (const std::exception&) {
                // The warning has already been printed by bindOrWarn, so the exception can end
                // here and the row still yields an object.
                return SttEngineBindings::unbound();
            }
        });
    }(rows, std::move(audioBindingsRow));
}

void registerWhisperBindings(ServiceRows& rows) {
    rows.lazy<WhisperBindings>([] {
        return bindOrWarn<WhisperBindings>(QStringLiteral("WhisperBindings"), QStringLiteral("[di] Whisper STT будет отключён"));
    });
}

MeetingBindings registerMeetingBindings(ServiceRows& rows) {
    MeetingBindings made;
    try {
        // Binds at once, not in a factory, because the result decides what the port below
        // captures. The instance row is added only after construction succeeds; on failure
        // `made.diarization` stays null.
        auto bindings = std::make_shared<DiarizationBindings>(*ServiceLocator::get<FfiLoader>());
        rows.instance<DiarizationBindings>(bindings, QStringLiteral("DiarizationBindings"));
        made.diarization = bindings;
    } catch (const NativeLibraryAbsent&) {
        // Not shipped by this build: the loader has said so once.
        AppLog::debugPrint(QStringLiteral("[di] Диаризация сценария «Встреча» будет отключена"));
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[di] ВНИМАНИЕ: DiarizationBindings недоступны: ") + errorText(e));
        AppLog::debugPrint(QStringLiteral("[di] Диаризация сценария «Встреча» будет отключена"));
    }
    // The port's row is added in either case, with a possibly null pointer captured by value.
    // ModelDownloadService is looked up inside the factory, so it need not be registered yet when
    // this function runs.
    rows.lazy<DiarizationPort>([diarization = made.diarization] {
        return std::make_shared<FfiDiarization>(diarization, ServiceLocator::get<ModelDownloadService>());
    }, QStringLiteral("DiarizationPort"));
    return made;
}

void registerRuntimeComponentServices(ServiceRows& rows, std::function<void()> resetRuntimeGate) {
    RuntimeServices::registerFactories(RuntimeServices::Inputs{std::move(resetRuntimeGate)});
    rows.note(QStringLiteral("BenchmarkRunner"));
    AppLog::debugPrint(QStringLiteral("[di] autotune.BenchmarkRunner зарегистрирован"));
    rows.note(QStringList{QStringLiteral("SystemRequirementsChecker"), QStringLiteral("ModelDownloadService"),
                          QStringLiteral("LinuxDistroDetector"),
                          QStringLiteral("DependencyInstaller"), QStringLiteral("MonolithicInstallMigrator"),
                          QStringLiteral("RuntimeIntegrityChecker"), QStringLiteral("ManifestService"),
                          QStringLiteral("ComponentDownloader")});
}

// Notes names and prints lines only; no factory is handed over here.
void noteRuntimeUpdateServices(ServiceRows& rows) {
    rows.note(QStringLiteral("RuntimeUpdateCheckService"));
    AppLog::debugPrint(QStringLiteral("[di] RuntimeUpdateCheckService зарегистрирован"));
    rows.note(QStringLiteral("GpuRuntimeController"));
    AppLog::debugPrint(QStringLiteral("[di] GpuRuntimeController зарегистрирован"));
}

}  // namespace varnel
