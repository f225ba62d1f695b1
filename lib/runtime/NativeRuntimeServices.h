#pragma once

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>

namespace varnel {

class AppPathsPort;
class DiarizationBindings;
class FileLogger;
class NativeLoaderPort;
class RuntimePathResolver;
class ServiceRows;

// The service module's rows of the native runtime, each group in its place of
// the module's order.

// The VRAM budget over the GPU information port, logging through `log`.
void registerVramBudget(ServiceRows& rows, std::shared_ptr<FileLogger> log);
// The runtime paths (made now, returned) and the FfiLoader over them.
std::shared_ptr<RuntimePathResolver> registerNativeLoader(ServiceRows& rows, std::shared_ptr<NativeLoaderPort> nativeLoader,
                                                          const QString& appDataDir);
// The loader's integrity gate (audited through the SecurityAuditLog), then the
// audio bindings' row (added by `audioBindingsRow`, which the audio subsystem
// provides) and the engine bindings; missing engine libraries leave the
// engine bindings unbound.
QFuture<void> registerNativeBindings(ServiceRows& rows, std::function<void(ServiceRows&)> audioBindingsRow);
void registerWhisperBindings(ServiceRows& rows);
// The meetings' diarization bindings, made now when the library binds (none
// otherwise), and the port over them (the echo canceller's rows follow, from
// the audio subsystem).
struct MeetingBindings {
    std::shared_ptr<DiarizationBindings> diarization;
};
MeetingBindings registerMeetingBindings(ServiceRows& rows);
// The runtime components' factories (the autotune runner among them);
// resetRuntimeGate clears the onboarding's runtime-download gate after a
// runtime update.
void registerRuntimeComponentServices(ServiceRows& rows, std::function<void()> resetRuntimeGate);
// The rows of the runtime updates, registered with the components' factories.
void noteRuntimeUpdateServices(ServiceRows& rows);

}  // namespace varnel
