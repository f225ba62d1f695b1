// The automatic paste switch and the options it hands the stop path, over a
// real preferences file.
#include "dictation/AutoPasteService.h"

#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "platform/PastePort.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// A port that is merely present. The tests need it non-null for the init line and for isSupported;
// its paste reports failure and pastes nothing.
class NoPaste : public PastePort {
public:
    QFuture<bool> paste(const QString&, const QVariantMap&) override { return readyFuture(false); }
    QFuture<bool> checkAccessibilityPermission() override { return readyFuture(true); }
    QFuture<void> openAccessibilitySettings() override { return readyFuture(); }
};

class AutoPasteServiceTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    // Also serves as a restart within a test: it puts a new store and new settings over the same
    // file, while a service initialised earlier can go on holding the old ones. Both objects share
    // one store, so a value written through the store is visible through the settings.
    void open() {
        store = PreferencesStore::openDefault();
        settings = std::make_shared<SettingsService>(store, std::make_shared<EncryptedPreferences>(store, nullptr));
    }

    // Declared first, so the sandbox is in place before SetUp opens the store and is removed after
    // the store is gone.
    UserDirsSandbox sandbox;
    LogCapture log;
    std::shared_ptr<PreferencesStore> store;
    std::shared_ptr<SettingsService> settings;
    AutoPasteService service;
};

// The switch is off until init has run, although init with nothing stored turns it on. The options
// can be read without settings and then have their default values.
TEST_F(AutoPasteServiceTest, BeforeInitDefaultsAndOff) {
    EXPECT_FALSE(service.enabled());
    EXPECT_EQ(service.options().toString(),
              "PasteOptions(method=clipboard_ctrl_v, typingTool=auto, autoSubmit=none, appendSpace=false, delay=60ms, "
              "clipboard=dont_modify, typeDelay=0ms)");
}

TEST_F(AutoPasteServiceTest, InitReadsTheSwitchAndPrintsWhatItHas) {
    struct Row {
        const char* name;
        // Empty means that the key is absent from the store, which is not the same as a stored
        // false.
        std::optional<bool> stored;
        bool withPort;
        bool withSettings;
        QString line;
    };
    // A missing value counts as on. In the last row false is stored, but without settings there is
    // nothing to read it from, so the switch is on. isSupported follows the port alone.
    const QList<Row> rows = {
        {"nothing stored", std::nullopt, true, true, "[auto-paste] enabled=true, pastePort=OK, settings=OK, isSupported=true"},
        {"stored off", false, true, true, "[auto-paste] enabled=false, pastePort=OK, settings=OK, isSupported=true"},
        {"no port", true, false, true, "[auto-paste] enabled=true, pastePort=null, settings=OK, isSupported=false"},
        {"no settings", false, true, false, "[auto-paste] enabled=true, pastePort=OK, settings=null, isSupported=true"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one store, so the key left by the previous row has to go first; otherwise
        // "nothing stored" would hold only for the first row.
        awaitFuture(store->remove("auto_paste_enabled"), 5000);
        if (r.stored) awaitFuture(store->setBool("auto_paste_enabled", *r.stored), 5000);
        // The lines are compared as a whole list below, so output from preparing the store must
        // not be in it.
        log.clear();
        AutoPasteService s;
        awaitFuture(s.init(r.withPort ? std::make_shared<NoPaste>() : nullptr, r.withSettings ? settings : nullptr), 5000);
        EXPECT_EQ(log.lines, (QStringList{"[auto-paste] Инициализация AutoPasteService", r.line}));
        // Ties the getter to the printed line, so the two cannot drift apart.
        EXPECT_EQ(s.enabled(), r.line.contains("enabled=true"));
    }
}

TEST_F(AutoPasteServiceTest, SetEnabledStoresTheSwitch) {
    awaitFuture(service.init(std::make_shared<NoPaste>(), settings), 5000);
    // Without a switch that starts on, turning it off below would prove nothing.
    ASSERT_TRUE(service.enabled());
    awaitFuture(service.setEnabled(false), 5000);
    EXPECT_FALSE(service.enabled());
    EXPECT_TRUE(log.hasLine("[auto-paste] enabled изменён: false"));
    // The next store reads from disk, so the write has to reach the file before open() runs.
    ASSERT_TRUE(store->flush());
    // A second store over the same file sees the written value.
    open();
    EXPECT_EQ(store->getBool("auto_paste_enabled"), false);
    AutoPasteService restarted;
    awaitFuture(restarted.init(std::make_shared<NoPaste>(), settings), 5000);
    EXPECT_FALSE(restarted.enabled());
    awaitFuture(restarted.setEnabled(true), 5000);
    // Read from the store the restarted service writes through, so no flush is needed here.
    EXPECT_EQ(store->getBool("auto_paste_enabled"), true);
}

TEST_F(AutoPasteServiceTest, OptionsAreReadAfreshOnEveryCall) {
    awaitFuture(service.init(std::make_shared<NoPaste>(), settings), 5000);
    EXPECT_EQ(service.options(), PasteOptions{});
    struct Row {
        const char* key;
        PreferenceValue value;
        std::function<bool(const PasteOptions&)> holds;
    };
    // Each row's value stays stored, so the rows build on each other and their order matters.
    // "Direct" with a capital is not recognised and leaves the default method, while "direct" is
    // accepted. A delay of 0 is a real value and is not replaced by the default of 60.
    const QList<Row> rows = {
        {"paste.method", QString("Direct"), [](const PasteOptions& o) { return o.method == PasteMethod::clipboardCtrlV; }},
        {"paste.method", QString("direct"), [](const PasteOptions& o) { return o.method == PasteMethod::direct; }},
        {"paste.auto_submit_key", QString("cmd_enter"), [](const PasteOptions& o) { return o.autoSubmitKey == AutoSubmitKey::cmdEnter; }},
        {"paste.delay_ms", qint64(0), [](const PasteOptions& o) { return o.pasteDelayMs == 0; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        awaitFuture(store->setValue(r.key, r.value), 5000);
        EXPECT_TRUE(r.holds(service.options())) << service.options().toString().toStdString();
    }
    // The map combines what the last three rows stored; the enums travel under their stored names
    // and the zero delay is kept.
    const QVariantMap wire = service.options().finishRecordingAndPasteArguments("t");
    EXPECT_EQ(wire["method"], "direct");
    EXPECT_EQ(wire["autoSubmit"], "cmd_enter");
    EXPECT_EQ(wire["pasteDelayMs"].toLongLong(), 0);
}

}  // namespace
