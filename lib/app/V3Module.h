#pragma once

#include <QFuture>
#include <QStringList>
#include <memory>

namespace varnel {

class AppPathsPort;
class FileLogger;
class NativeLoaderPort;
class PreferencesStore;
class RuntimePathResolver;
class SettingsService;

// Fills the service registry with every service of App, in one fixed order,
// once per process during start-up (after the FileLogger instance is
// registered, before anything asks for a service). Almost every service is
// a lazy singleton; a few objects are made while the module runs.
class V3Module {
public:
    // The values the factories share, obtained once during the run.
    struct Context {
        std::shared_ptr<FileLogger> log;
        std::shared_ptr<AppPathsPort> paths;
        std::shared_ptr<NativeLoaderPort> nativeLoader;
        std::shared_ptr<RuntimePathResolver> resolver;
        std::shared_ptr<void> diarization;  // DiarizationBindings or null
        std::shared_ptr<void> aec;          // AecBindings or null
        std::shared_ptr<PreferencesStore> prefs;
        std::shared_ptr<SettingsService> settings;
    };

    // Runs the registrations; fails (keeping what was registered) when an
    // unguarded step fails.
    static QFuture<void> registerServices();
    // The registered types in registration order (of the last run).
    static QStringList registrationOrder();
    // The context of the last run, owned by the registry (null once the
    // registry was cleared).
    static std::shared_ptr<Context> context();
};

}  // namespace varnel
