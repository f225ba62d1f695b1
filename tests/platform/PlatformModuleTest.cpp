// The platform module: which ports, in which order, with which lifetime.
#include "core/AppLog.h"
#include "core/ServiceLocator.h"
#include "platform/AudioPlayerPort.h"
#include "platform/ClipboardPort.h"
#include "platform/GpuInfoPort.h"
#include "platform/PastePort.h"
#include "platform/PermissionsPort.h"
#include "platform/PlatformModule.h"
#include "platform/SystemInfoPort.h"
#include "storage/security/EncryptionService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Checks the platform module through the global service locator: registration returns port names
// and logs without building anything, and later requests show how long ports live and what they
// pull in. The locator and the debug print function are process-wide, so both are reset around
// every test. Log lines go to a list in the fixture, where a constructor that logs would show up
// as an extra line.
class PlatformModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceLocator::resetForTesting();
        // Read before the next line replaces it, so that TearDown can put it back.
        previous_ = AppLog::debugPrintFunction();
        AppLog::setDebugPrintFunction([this](const QString& line) { lines << line; });
    }
    void TearDown() override {
        // The installed lambda holds this fixture's address, so it must go before the fixture
        // does, or a later log line would write to a dead list.
        AppLog::setDebugPrintFunction(previous_);
        ServiceLocator::resetForTesting();
    }
    UserDirsSandbox sandbox;
    QStringList lines;
    DebugPrintFn previous_;
};

TEST_F(PlatformModuleTest, RegistersThePortsInOrderAndCreatesNone) {
    const QStringList names = PlatformModule::registerPorts();
    const QStringList expected = {
        QStringLiteral("AppPathsPort"),     QStringLiteral("NativeLoaderPort"),  QStringLiteral("GpuInfoPort"),       QStringLiteral("HotkeyPort"),
        QStringLiteral("ClipboardPort"),    QStringLiteral("ActiveWindowPort"),  QStringLiteral("SystemInfoPort"),
        QStringLiteral("SystemFontPort"),   QStringLiteral("PastePort"),         QStringLiteral("KeyringPort"),       QStringLiteral("PermissionsPort"),
        QStringLiteral("AudioDevicePort"),  QStringLiteral("AudioVolumePort"),   QStringLiteral("AudioMeterPort"),
        QStringLiteral("UpdateApplyPort"),  QStringLiteral("NotificationPort"),  QStringLiteral("AudioPlayerPort"),
    };
    EXPECT_EQ(names, expected);
    // Only the two lines of the module itself: no port constructor ran.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("[PlatformModule] register (platform=linux)"),
                                  QStringLiteral("[PlatformModule] зарегистрировано 16 портов")}));
}

TEST_F(PlatformModuleTest, PlayersAreNewPerRequestOtherPortsAreSingle) {
    PlatformModule::registerPorts();
    // Both dependencies are null because the test compares addresses and decrypts nothing.
    ServiceLocator::registerFactory<EncryptionService>([] { return std::make_shared<EncryptionService>(nullptr, nullptr); });
    auto a = ServiceLocator::get<AudioPlayerPort>();
    auto b = ServiceLocator::get<AudioPlayerPort>();
    // Both players are still held here, so different addresses mean two objects and not one
    // address used twice.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(ServiceLocator::get<GpuInfoPort>().get(), ServiceLocator::get<GpuInfoPort>().get());
    EXPECT_EQ(ServiceLocator::get<SystemInfoPort>().get(), ServiceLocator::get<SystemInfoPort>().get());
    EXPECT_EQ(ServiceLocator::get<PermissionsPort>().get(), ServiceLocator::get<PermissionsPort>().get());
}

TEST_F(PlatformModuleTest, PastePortBringsTheClipboardPortFirst) {
    PlatformModule::registerPorts();
    // Replace the clipboard factory with one that records when it runs.
    QStringList order;
    // Registering a type again replaces its factory, so this comes after registerPorts and before
    // the first request for the paste port.
    ServiceLocator::registerFactory<ClipboardPort>([&order]() -> std::shared_ptr<ClipboardPort> {
        order << QStringLiteral("clipboard");
        struct Fake : ClipboardPort {
            // A default QFuture is already cancelled and holds no result, which is enough as
            // nothing is pasted.
            QFuture<std::optional<QString>> getText() override { return {}; }
            QFuture<std::optional<QString>> getPrimarySelection() override { return {}; }
            QFuture<void> writeText(const QString&) override { return {}; }
        };
        return std::make_shared<Fake>();
    });
    auto paste = ServiceLocator::get<PastePort>();
    order << QStringLiteral("paste");
    // The second entry is added after the request returns, so the clipboard port was made during
    // it; one created lazily would leave only "paste" here.
    EXPECT_EQ(order, (QStringList{QStringLiteral("clipboard"), QStringLiteral("paste")}));
    ASSERT_TRUE(paste);
}

}  // namespace
