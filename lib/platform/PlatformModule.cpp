/*
 * Binds the platform ports to their Linux implementations in ServiceLocator and returns the port
 * type names in registration order. registerPorts hands one factory per port to add, which wraps
 * it to yield the interface type and records the name. Some factories fetch other services when
 * they run, so those must be registered by the time the port is requested, not when registerPorts
 * is called.
 */
#include "platform/PlatformModule.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "platform/ActiveWindowPort.h"
#include "platform/AppPathsPort.h"
#include "platform/AudioDevicePort.h"
#include "platform/AudioMeterPort.h"
#include "platform/AudioPlayerPort.h"
#include "platform/AudioVolumePort.h"
#include "platform/ClipboardPort.h"
#include "platform/GpuInfoPort.h"
#include "platform/HotkeyPort.h"
#include "platform/KeyringPort.h"
#include "platform/NativeLoaderPort.h"
#include "platform/NotificationPort.h"
#include "platform/PastePort.h"
#include "platform/PermissionsPort.h"
#include "platform/SystemFontPort.h"
#include "platform/SystemInfoPort.h"
#include "platform/UpdateApplyPort.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/LinuxActiveWindow.h"
#include "platform/linux/LinuxClipboard.h"
#include "platform/linux/LinuxFonts.h"
#include "platform/linux/LinuxGpuInfo.h"
#include "platform/linux/LinuxHotkey.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "platform/linux/LinuxNotifications.h"
#include "platform/linux/LinuxPaths.h"
#include "platform/linux/LinuxPaste.h"
#include "platform/linux/LinuxPermissionsChannel.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/PortalHotkey.h"
#include "platform/linux/LinuxAudioDevice.h"
#include "platform/linux/LinuxAudioPorts.h"
#include "platform/linux/RecordingPlayer.h"
#include "platform/linux/UpdateApplier.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimeEndpoints.h"
#include "storage/security/EncryptionService.h"

namespace varnel {

namespace {
// Port is named at the call and Make is deduced. The wrapper converts the implementation's pointer
// to shared_ptr<Port>, so a factory can return its concrete type and users still depend on the
// interface alone.
template <typename Port, typename Make>
void add(QStringList& names, Make make, bool singleton = true) {
    ServiceLocator::registerFactory<Port>([make] { return std::shared_ptr<Port>(make()); }, singleton);
    names << typeName<Port>();
}
}  // namespace

QStringList PlatformModule::registerPorts() {
    QStringList names;
    AppLog::debugPrint(QStringLiteral("[PlatformModule] register (platform=linux)"));

    add<AppPathsPort>(names, [] { return std::make_shared<LinuxPaths>(); });
    add<NativeLoaderPort>(names, [] { return std::make_shared<LinuxNativeLoader>(); });
    add<GpuInfoPort>(names, [] { return std::make_shared<LinuxGpuInfo>(); });
    // The loader is optional: without a registered FfiLoader, LinuxHotkey is built with a null one
    // instead of the registry being asked for a service it does not have.
    add<HotkeyPort>(names, [] {
        // Made on first request, after the service module registered the loader.
        auto loader = ServiceLocator::isRegistered<FfiLoader>() ? ServiceLocator::get<FfiLoader>() : nullptr;
        auto keyboard = std::make_shared<LinuxHotkey>(std::move(loader));
        // In a Wayland session the desktop's own shortcuts go first, when its
        // portal offers them (probed at initialize); the keyboard listener
        // is their fallback.
        if (!LinuxHotkey::isWaylandSession()) return std::shared_ptr<HotkeyPort>(keyboard);
        // Both returns spell out shared_ptr<HotkeyPort> because a lambda without a declared return
        // type must deduce the same type from each return statement.
        return std::shared_ptr<HotkeyPort>(std::make_shared<PortalHotkey>(QDBusConnection::sessionBus(), keyboard));
    });
    add<ClipboardPort>(names, [] { return std::make_shared<LinuxClipboard>(); });
    add<ActiveWindowPort>(names, [] { return std::make_shared<LinuxActiveWindow>(); });
    add<SystemInfoPort>(names, [] { return std::make_shared<LinuxSystemInfo>(); });
    add<SystemFontPort>(names, [] { return std::make_shared<LinuxFonts>(); });
    add<PastePort>(names, [] {
        // The clipboard port exists before the paste port.
        (void)ServiceLocator::get<ClipboardPort>();
        return std::make_shared<LinuxPaste>();
    });
    add<KeyringPort>(names, [] { return std::make_shared<FileKeyring>(); });
    add<PermissionsPort>(names, [] { return std::make_shared<LinuxPermissionsChannel>(); });
    add<AudioDevicePort>(names, [] { return std::make_shared<LinuxAudioDevice>(); });
    add<AudioVolumePort>(names, [] { return makeLinuxAudioVolume(); });
    add<AudioMeterPort>(names, [] { return makeLinuxAudioMeter(); });
    add<UpdateApplyPort>(names, [] {
        UpdateApplier::Settings settings;
        // Resolved when the factory runs, so asking for the update port also asks the registry for
        // AppPathsPort.
        settings.cacheFolder = ServiceLocator::get<AppPathsPort>()->cacheDir();
        settings.currentVersion = RuntimeEndpoints::version();
        return std::make_shared<UpdateApplier>(std::move(settings));
    });
    add<NotificationPort>(names, [] { return std::make_shared<LinuxNotifications>(); });
    add<AudioPlayerPort>(names, [] {
        // The data key's cipher, weakly: a player may outlive the service registry's reset.
        std::weak_ptr<EncryptionService> weak = ServiceLocator::get<EncryptionService>();
        RecordingCipher cipher;
        // Each call locks the weak pointer again, and the local shared pointer keeps the service
        // alive for the length of that call. Once the service is gone, the player is told there is
        // no key.
        cipher.hasKey = [weak] {
            auto encryption = weak.lock();
            return encryption && encryption->hasKey();
        };
        cipher.decryptBytes = [weak](const QByteArray& sealed) {
            auto encryption = weak.lock();
            // With the service gone, the answer is a completed future without bytes, so the player
            // gets a result to handle rather than a dangling call.
            return encryption ? encryption->decryptBytes(sealed) : readyFuture(std::optional<QByteArray>());
        };
        // Registered as a non-singleton, unlike the other ports: each request runs this factory
        // and gets its own player and its own cipher callbacks.
        return std::make_shared<RecordingPlayer>(std::move(cipher));
    }, /*singleton=*/false);

    AppLog::debugPrint(QStringLiteral("[PlatformModule] зарегистрировано 16 портов"));
    return names;
}

}  // namespace varnel
