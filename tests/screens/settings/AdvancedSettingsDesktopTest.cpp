// The advanced tab in a real window over a real SettingsService on a
// temporary preferences file: the paste and auto-submit blocks, the tab's
// panels, the language model's memory controls and the privacy list, with
// pictures in both languages.
#include "SettingsScreenFixture.h"

#include "../EditorTestSupport.h"
#include "llm/LlmCoordinator.h"
#include "platform/InputRoads.h"
#include "platform/PastePort.h"
#include "platform/linux/LinuxPaste.h"
#include "runtime/VramBudget.h"
#include "screens/editor/TermDictionaryEditor.h"
#include "screens/kit/DsSwitch.h"
#include "screens/kit/LlmIdleTimeoutField.h"
#include "screens/settings/AdvancedSettingsTab.h"
#include "screens/settings/AutoSubmitSection.h"
#include "screens/settings/GeneralSettingsPage.h"
#include "screens/settings/GpuSettingsAnchor.h"
#include "screens/settings/InfoTooltipIcon.h"
#include "screens/settings/LlmContextLine.h"
#include "screens/settings/LlmMemoryPanel.h"
#include "screens/settings/LlmModelCard.h"
#include "screens/settings/LlmPreloadSwitch.h"
#include "screens/settings/MemoryModeOption.h"
#include "screens/settings/MemoryModeSelector.h"
#include "screens/settings/PasteDelayControl.h"
#include "screens/settings/PasteOptionTexts.h"
#include "screens/settings/PasteOptionsSection.h"
#include "screens/settings/PrivacyList.h"
#include "screens/settings/RecordingModeSection.h"
#include "screens/settings/SaveMemoryToggle.h"
#include "screens/settings/ScriptPathField.h"
#include "screens/settings/SettingsDropdownRow.h"
#include "screens/settings/SettingsOptionRow.h"
#include "screens/settings/SettingsSwitchRow.h"
#include "screens/settings/VramAdviceCard.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>

using namespace varnel;
using namespace varnel::test;

namespace {

using T = SttEngineType;
using P = LlmMemoryPolicy;

// A paste port that offers typing tools, which the Linux shell never does.
class ToolPastePort : public PastePort {
public:
    // Reports success at once and sends nothing anywhere, so a test that picks a typing tool types
    // no keys on the desktop.
    QFuture<bool> paste(const QString&, const QVariantMap&) override { return readyFuture(true); }
    // Starts from what LinuxPaste itself reports and replaces the tool list alone, so whatever
    // else the settings blocks read from the capabilities stays as on the Linux shell. The order
    // of the list matters: the row shows auto_ first and wtype second, which is why the tool test
    // picks wtype with choose(1).
    PasteCapabilities capabilities() const override {
        PasteCapabilities c = LinuxPaste().capabilities();
        c.typingTools = {TypingTool::auto_, TypingTool::wtype};
        return c;
    }
    QFuture<PastePermissionStatus> checkAccessibilityPermission() override { return readyFuture(PastePermissionStatus::granted); }
    QFuture<bool> openAccessibilitySettings() override { return readyFuture(false); }
};

// Adds to the screen fixture the services that the advanced tab needs: a language model
// coordinator over the same preferences store, a VRAM budget with a fixed answer, a term
// dictionary on disk and a replaceable paste port. Tests write preferences or swap these members
// first and open the page afterwards, because the page receives them when it is opened.
class AdvancedSettingsDesktop : public SettingsScreenFixture {
protected:
    void SetUp() override {
        // The base goes first because the coordinator below is handed the fixture's store.
        SettingsScreenFixture::SetUp();
        LlmCoordinator::Collaborators parts;
        parts.prefs = store;
        llm = std::make_shared<LlmCoordinator>(parts);
        // The tests get a 16 GB device unless they replace the budget before opening a page.
        vram = budgetOf(16384);
    }
    void TearDown() override {
        // The fixture lets go of the coordinator before the base takes down what it was built
        // over, the reverse of the order in SetUp.
        llm.reset();
        SettingsScreenFixture::TearDown();
    }
    // Builds a real VramBudget whose probe answers with the given number of megabytes, so the
    // advice does not depend on the machine running the tests. The number is captured by value
    // because the probe outlives this call. Initialisation is waited for here, up to 5 seconds, so
    // that no page opens over a budget still being measured. The second callback ignores what it
    // is told.
    static std::shared_ptr<VramBudget> budgetOf(int mb) {
        auto budget = std::make_shared<VramBudget>([mb] { return readyFuture(mb); }, [](const QString&, const QString&) {});
        awaitFuture(budget->initialize(), 5000);
        return budget;
    }
    // Reads llm, vram and port_ at the moment of the call. A test that swaps one of them has to do
    // so before openAdvanced, since changing the member later does not reach a page already open.
    SettingsScreenState::Services advancedServices() {
        SettingsScreenState::Services s = services();
        s.llm = llm;
        s.vram = vram;
        // An empty port_ means the ordinary Linux port, made anew for each page. Only the typing
        // tool test sets another one.
        s.pastePort = port_ ? port_ : std::make_shared<LinuxPaste>();
        s.terms = terms.dictionary;
        return s;
    }
    // Opens a new page each time. A test that needs a second page closes the first with closeWith
    // and lets events run before calling this again, and must then fetch the tab and its controls
    // anew from the returned page.
    SettingsScreen* openAdvanced() {
        SettingsScreen* page = open(advancedServices());
        page->state().selectAdvanced();
        settleFor(100);
        return page;
    }
    // A real click on a control of the advanced tab, scrolled into view first.
    int clickInTab(SettingsScreen* page, QWidget* widget) {
        // The click is made by the desktop's pointer, so the control has to be on the screen. The
        // margins keep it off the edges of the scroll area, and the wait lets the new scroll
        // position take effect before the click. The result is 0 when the click was made, which is
        // what the callers assert.
        page->advancedTab()->ensureWidgetVisible(widget, 20, 60);
        settleFor(50);
        return click(widget);
    }
    // Writes to the store directly and waits for the write to end, passing by the SettingsService.
    // A test that does this under an open page calls notifySettings afterwards to make the page
    // read the value.
    void put(const QString& key, const PreferenceValue& value) { awaitFuture(store->setValue(key, value), 5000); }
    void notifySettings() {
        // Calls the listeners as a change made through the service would, then runs the event loop
        // briefly so that the widgets have caught up before a test reads them.
        settings->notifyListeners();
        settleFor(30);
    }
    // Rows of the text output block in their order, the shown ones only.
    static QStringList shownRows(PasteOptionsSection* s) {
        // The order of the result comes from the list below and not from the layout, so comparing
        // with it tells which rows are shown but not where they stand.
        QStringList out;
        const QList<std::pair<QWidget*, QString>> rows = {
            {s->methodRow(), "method"},         {s->typingToolRow(), "tool"},     {s->typingSpeedRow(), "speed"},
            {s->scriptField(), "script"},       {s->clipboardRow(), "clipboard"}, {s->trailingSpaceRow(), "space"},
            {s->delayControl(), "delay"}};
        for (const auto& [w, name] : rows) {
            // The script field is null unless its method is chosen, hence the null check.
            // isVisibleTo asks whether the row would show if the block itself did, so a row
            // scrolled out of view, or a block on a hidden page, still counts.
            if (w && w->isVisibleTo(s)) out << name;
        }
        return out;
    }

    TermDictionaryOnDisk terms;
    std::shared_ptr<LlmCoordinator> llm;
    std::shared_ptr<VramBudget> vram;
    std::shared_ptr<PastePort> port_;
};

// ---- the text output and auto-submit blocks ----

TEST_F(AdvancedSettingsDesktop, PasteBlocksShowTheStoredOptionsAndStoreEachChoice) {
    // The store is empty at this point, so the first group of checks pins the defaults. The later
    // steps build on one another: each begins with what the step before left in the store.
    SettingsScreen* page = openAdvanced();
    PasteOptionsSection* s = page->advancedTab()->pasteOptions();
    AutoSubmitSection* submit = page->generalPage()->autoSubmitSection();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(submit, nullptr);
    // Nothing stored.
    EXPECT_EQ(s->methodRow()->currentLabel(), QStringLiteral("Clipboard (Ctrl+V)"));
    EXPECT_EQ(s->methodRow()->descriptionLabel()->text(),
              QStringLiteral("Fast: text is copied to the clipboard and pasted with one Ctrl+V. Recommended for most apps."));
    // The order here gives the numbers passed to choose further down: 0 is the clipboard, 1 direct
    // typing, 2 Shift+Insert, 3 Ctrl+Shift+V, 4 the external script and 5 no pasting.
    EXPECT_EQ(s->methodRow()->labels(), (QStringList{"Clipboard (Ctrl+V)", "Direct typing", "Shift+Insert", "Ctrl+Shift+V",
                                                     "External script", "Don't paste"}));
    EXPECT_EQ(s->clipboardRow()->currentLabel(), QStringLiteral("Keep original clipboard"));
    EXPECT_FALSE(s->trailingSpaceRow()->toggle()->value());
    EXPECT_EQ(s->delayControl()->valueLabel()->text(), QStringLiteral("60 ms"));
    // The default of 60 ms sits at position 2, and the next position is worth 100 ms, as the
    // single step below shows.
    EXPECT_EQ(s->delayControl()->slider()->value(), 2);
    EXPECT_EQ(submit->row()->currentLabel(), QStringLiteral("Don't submit"));
    EXPECT_EQ(submit->row()->labels(), (QStringList{"Don't submit", "Enter", "Ctrl+Enter", "Super+Enter"}));
    // The typing tool, typing speed and script rows are absent because they belong to other
    // methods.
    EXPECT_EQ(shownRows(s), (QStringList{"method", "clipboard", "space", "delay"}));

    // The stored delay in the header, the slider on the nearest step.
    const struct {
        // The header repeats the stored number as it is, while the slider can only stand on a
        // step. For 75 the neighbours are 60, which is 15 away, and 100, which is 25 away, so it
        // stands at position 2. A negative value lands on the first position, 0, and 1000 on
        // position 6.
        int stored;
        const char* header;
        int position;
    } delays[] = {{45, "45 ms", 1}, {1000, "1000 ms", 6}, {-5, "-5 ms", 0}, {150, "150 ms", 4}, {75, "75 ms", 2}};
    for (const auto& d : delays) {
        SCOPED_TRACE(d.stored);
        put(QStringLiteral("paste.delay_ms"), qint64(d.stored));
        notifySettings();
        EXPECT_EQ(s->delayControl()->valueLabel()->text(), QString::fromUtf8(d.header));
        EXPECT_EQ(s->delayControl()->slider()->value(), d.position);
        // If placing the slider counted as a move, opening the page would be enough to round a
        // hand-written 45 to a step.
        EXPECT_EQ(store->getInt(QStringLiteral("paste.delay_ms")), d.stored) << "placing the slider stores nothing";
    }
    // A move stores the step, replacing the odd value.
    s->delayControl()->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The last row of the table left 75 stored and the slider at position 2, so one step goes to
    // position 3, which is 100 ms. The store is polled because the write ends some time after the
    // slider has moved.
    ASSERT_TRUE(pumpUntil([&] { return store->getInt(QStringLiteral("paste.delay_ms")) == 100; }));
    EXPECT_EQ(s->delayControl()->valueLabel()->text(), QStringLiteral("100 ms"));

    // Direct typing: the typing speed, no typing tool on this shell.
    s->methodRow()->choose(1);
    ASSERT_TRUE(pumpUntil([&] { return store->getString(QStringLiteral("paste.method")) == QStringLiteral("direct"); }));
    // Direct typing does not go through the clipboard, so the row about handling it goes away and
    // the speed row comes in.
    EXPECT_EQ(shownRows(s), (QStringList{"method", "speed", "space", "delay"}));
    EXPECT_EQ(s->typingSpeedRow()->currentLabel(), QStringLiteral("Instant"));
    EXPECT_EQ(s->typingSpeedRow()->labels(), (QStringList{"Instant", "Fast", "Typewriter", "Slow"}));
    EXPECT_FALSE(s->typingSpeedRow()->info()->toolTip().contains(QStringLiteral("xdotool")));
    // A stored 20 reads as Instant in the label and in the description, and yet the number stays
    // in the store. As with the delay, showing a value must not write one; only the choice further
    // down replaces it.
    put(QStringLiteral("paste.direct_type_delay_ms"), qint64(20));
    notifySettings();
    EXPECT_EQ(s->typingSpeedRow()->currentLabel(), QStringLiteral("Instant"));
    EXPECT_EQ(s->typingSpeedRow()->descriptionLabel()->text(), QStringLiteral("Instant — the whole text at once."));
    EXPECT_EQ(store->getInt(QStringLiteral("paste.direct_type_delay_ms")), 20) << "kept until a choice";
    s->typingSpeedRow()->choose(-1);  // a null choice
    // No change is expected, so there is no condition to pump for. A fixed wait gives a mistaken
    // write time to arrive before the store is read.
    settleFor(30);
    EXPECT_EQ(store->getInt(QStringLiteral("paste.direct_type_delay_ms")), 20);
    s->typingSpeedRow()->choose(2);
    ASSERT_TRUE(pumpUntil([&] { return store->getInt(QStringLiteral("paste.direct_type_delay_ms")) == 40; }));
    EXPECT_EQ(s->typingSpeedRow()->currentLabel(), QStringLiteral("Typewriter"));
    EXPECT_EQ(s->typingSpeedRow()->descriptionLabel()->text(), QStringLiteral("Typing effect: 40 ms between characters."));
    EXPECT_EQ(settings->pasteOptions().directTypeDelayMs, 40);
    // Follows the chosen speed past the store: the service's options hold 40, and the arguments
    // built from them for the paste carry the same 40 under typeDelayMs.
    EXPECT_EQ(settings->pasteOptions().finishRecordingAndPasteArguments("x").value("typeDelayMs").toInt(), 40);

    // The rows that follow each method.
    const struct {
        // The order of the rows matters. Direct typing is the method on entry, so the first row is
        // already a real change, and the last row returns to the clipboard, whose handling row the
        // steps after the loop need.
        int index;
        const char* id;
        QStringList rows;
    } methods[] = {
        {5, "none", {"method", "space", "delay"}},
        {4, "external_script", {"method", "script", "space", "delay"}},
        {2, "shift_insert", {"method", "clipboard", "space", "delay"}},
        {3, "ctrl_shift_v", {"method", "clipboard", "space", "delay"}},
        {0, "clipboard_ctrl_v", {"method", "clipboard", "space", "delay"}},
    };
    for (const auto& m : methods) {
        SCOPED_TRACE(m.id);
        s->methodRow()->choose(m.index);
        // The stored id is waited for before the rows are read, so the list is that of the new
        // method and not of the one before.
        ASSERT_TRUE(pumpUntil([&] { return store->getString(QStringLiteral("paste.method")) == QString::fromLatin1(m.id); }));
        EXPECT_EQ(shownRows(s), m.rows);
    }

    // The trailing space switch and the clipboard handling store their keys.
    ASSERT_EQ(clickInTab(page, s->trailingSpaceRow()->toggle()), 0);
    ASSERT_TRUE(pumpUntil([&] { return store->getBool(QStringLiteral("paste.append_trailing_space")) == true; }));
    EXPECT_TRUE(s->trailingSpaceRow()->toggle()->value());
    s->clipboardRow()->choose(1);
    ASSERT_TRUE(pumpUntil([&] { return store->getString(QStringLiteral("paste.clipboard_handling")) == QStringLiteral("keep_in_clipboard"); }));
    EXPECT_EQ(s->clipboardRow()->descriptionLabel()->text(), QStringLiteral("The pasted text remains in the clipboard."));
    // Auto-submit on the general page; the Linux shell presses Super+Return.
    submit->row()->choose(3);
    // The id in the store is cmd_enter while the user sees Super+Enter. The two are separate: the
    // shown name follows the shell, and changing the id would orphan the choices people have
    // already stored.
    ASSERT_TRUE(pumpUntil([&] { return store->getString(QStringLiteral("paste.auto_submit_key")) == QStringLiteral("cmd_enter"); }));
    EXPECT_EQ(submit->row()->currentLabel(), QStringLiteral("Super+Enter"));
    EXPECT_EQ(submit->row()->descriptionLabel()->text(), QStringLiteral("Press Super+Enter after pasting."));
}

TEST_F(AdvancedSettingsDesktop, TheScriptPathIsStoredOnlyOnEnterAndAnEmptyOneRemovesTheKey) {
    // Both keys are written before the page opens, since the script field exists only under this
    // method and takes its first text from the stored path.
    put(QStringLiteral("paste.method"), QStringLiteral("external_script"));
    put(QStringLiteral("paste.external_script_path"), QStringLiteral("/usr/local/bin/old.sh"));
    SettingsScreen* page = openAdvanced();
    PasteOptionsSection* s = page->advancedTab()->pasteOptions();
    ASSERT_NE(s->scriptField(), nullptr);
    QLineEdit* field = s->scriptField()->field();
    EXPECT_EQ(field->text(), QStringLiteral("/usr/local/bin/old.sh"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("/path/to/paste-script.sh"));
    ASSERT_EQ(clickInTab(page, field), 0);
    // The keys go to whatever has the keyboard focus, which the click just before gave to the
    // field. Selecting everything first makes the new path replace the old one instead of being
    // added to it.
    ASSERT_EQ(screensDesktop().xdotool({"key", "ctrl+a", "BackSpace"}), 0);
    ASSERT_EQ(screensDesktop().xdotool({"type", "/opt/paste.sh"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return field->text() == QStringLiteral("/opt/paste.sh"); }));
    // Typing and leaving the field store nothing.
    ASSERT_EQ(clickInTab(page, s->methodRow()->titleLabel()), 0);
    // Another check that nothing happens, so the wait is a fixed one. A half-typed path must not
    // become the script that the next paste runs.
    settleFor(50);
    EXPECT_EQ(store->getString(QStringLiteral("paste.external_script_path")), QStringLiteral("/usr/local/bin/old.sh"));
    // Return needs the field in focus again after the click on the title. The text typed earlier
    // is still there, so this key press alone is what stores it.
    ASSERT_EQ(clickInTab(page, field), 0);
    ASSERT_EQ(screensDesktop().xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return store->getString(QStringLiteral("paste.external_script_path")) == QStringLiteral("/opt/paste.sh"); }));
    // A later change of the stored path leaves the text being edited.
    put(QStringLiteral("paste.external_script_path"), QStringLiteral("/elsewhere.sh"));
    notifySettings();
    // The same field object has to survive the notification. Building the block anew would throw
    // away the text and the cursor in the middle of an edit.
    EXPECT_EQ(s->scriptField()->field(), field);
    EXPECT_EQ(field->text(), QStringLiteral("/opt/paste.sh"));
    ASSERT_EQ(screensDesktop().xdotool({"key", "ctrl+a", "BackSpace", "Return"}), 0);
    // An empty path takes the key out instead of storing an empty string, so the option reads as
    // having no value and nobody has to tell an empty path from a missing one.
    ASSERT_TRUE(pumpUntil([&] { return !store->contains(QStringLiteral("paste.external_script_path")); }));
    EXPECT_FALSE(settings->pasteOptions().externalScriptPath.has_value());
    // Another method drops the field; it comes back from the stored path.
    s->methodRow()->choose(0);
    // The field pointer taken at the start belongs to the dropped row and must not be used from
    // here on. The last check asks the section for the new field.
    ASSERT_TRUE(pumpUntil([&] { return s->scriptField() == nullptr; }));
    put(QStringLiteral("paste.external_script_path"), QStringLiteral("/back.sh"));
    s->methodRow()->choose(4);
    ASSERT_TRUE(pumpUntil([&] { return s->scriptField() != nullptr; }));
    EXPECT_EQ(s->scriptField()->field()->text(), QStringLiteral("/back.sh"));
}

TEST_F(AdvancedSettingsDesktop, UnknownIdsReadAsTheDefaultsSilentlyAndBothBlocksFollowEveryChange) {
    // Neither value is an id the service knows. The second one equals a label of the menu, yet a
    // label is not an id: stored as Enter it reads as Don't submit.
    put(QStringLiteral("paste.method"), QStringLiteral("bogus"));
    put(QStringLiteral("paste.auto_submit_key"), QStringLiteral("Enter"));
    // Begins listening before the page is opened, so a warning given while the settings are read
    // for the first time would be caught too.
    LogCapture log;
    SettingsScreen* page = openAdvanced();
    PasteOptionsSection* s = page->advancedTab()->pasteOptions();
    AutoSubmitSection* submit = page->generalPage()->autoSubmitSection();
    EXPECT_EQ(s->methodRow()->currentLabel(), QStringLiteral("Clipboard (Ctrl+V)"));
    EXPECT_EQ(submit->row()->currentLabel(), QStringLiteral("Don't submit"));
    EXPECT_FALSE(log.has(QStringLiteral("paste.method")));
    EXPECT_FALSE(log.has(QStringLiteral("WARN")));
    // A write anywhere shows in both blocks at once.
    awaitFuture(settings->setPasteMethod(PasteMethod::ctrlShiftV), 5000);
    awaitFuture(settings->setAutoSubmitKey(AutoSubmitKey::enter), 5000);
    settleFor(20);
    EXPECT_EQ(s->methodRow()->currentLabel(), QStringLiteral("Ctrl+Shift+V"));
    EXPECT_EQ(submit->row()->currentLabel(), QStringLiteral("Enter"));
    submit->row()->choose(2);
    s->methodRow()->choose(1);
    // The two choices are made back to back with no wait between them, and both labels are then
    // checked: storing the method must not bring back the earlier submit key.
    ASSERT_TRUE(pumpUntil([&] { return settings->pasteOptions().method == PasteMethod::direct; }));
    EXPECT_EQ(submit->row()->currentLabel(), QStringLiteral("Ctrl+Enter"));
    EXPECT_EQ(s->methodRow()->currentLabel(), QStringLiteral("Direct typing"));
}

TEST_F(AdvancedSettingsDesktop, TheTypingToolRowShowsOnlyWhereThePortOffersTools) {
    put(QStringLiteral("paste.method"), QStringLiteral("direct"));
    {
        SettingsScreen* page = openAdvanced();
        // Unlike the script field, the tool row always exists and is only hidden, so the test asks
        // for its visibility and not for null.
        EXPECT_FALSE(page->advancedTab()->pasteOptions()->typingToolRow()->isVisibleTo(page->advancedTab()->pasteOptions()));
        page->closeWith();
        settleFor(50);
    }
    // The first page is closed by now, and the new port is in place before openAdvanced collects
    // the services for the second.
    port_ = std::make_shared<ToolPastePort>();
    SettingsScreen* page = openAdvanced();
    PasteOptionsSection* s = page->advancedTab()->pasteOptions();
    EXPECT_EQ(shownRows(s), (QStringList{"method", "tool", "speed", "space", "delay"}));
    // The menu lists what the port offers and nothing more, so index 1 is wtype here.
    EXPECT_EQ(s->typingToolRow()->labels(), (QStringList{"Auto", "wtype"}));
    s->typingToolRow()->choose(1);
    ASSERT_TRUE(pumpUntil([&] { return store->getString(QStringLiteral("paste.typing_tool")) == QStringLiteral("wtype"); }));
    EXPECT_EQ(s->typingToolRow()->descriptionLabel()->text(), QStringLiteral("Wayland: typing via wtype."));
}

TEST_F(AdvancedSettingsDesktop, TheBlocksSpeakRussian) {
    // The method and the speed are stored first so that the speed row is shown. It has a name and
    // a sentence to translate, and the sentence carries a number with its unit.
    put(QStringLiteral("paste.method"), QStringLiteral("direct"));
    put(QStringLiteral("paste.direct_type_delay_ms"), qint64(40));
    setRussian(true);
    SettingsScreen* page = openAdvanced();
    PasteOptionsSection* s = page->advancedTab()->pasteOptions();
    EXPECT_EQ(s->methodRow()->titleLabel()->text(), QStringLiteral("Метод вставки"));
    EXPECT_EQ(s->methodRow()->currentLabel(), QStringLiteral("Прямой набор"));
    EXPECT_EQ(s->typingSpeedRow()->currentLabel(), QStringLiteral("Печатная машинка"));
    EXPECT_EQ(s->typingSpeedRow()->descriptionLabel()->text(), QStringLiteral("Эффект печати: 40 мс между символами."));
    EXPECT_EQ(s->delayControl()->valueLabel()->text(), QStringLiteral("60 мс"));
    EXPECT_EQ(s->trailingSpaceRow()->titleLabel()->text(), QStringLiteral("Пробел в конце"));
    AutoSubmitSection* submit = page->generalPage()->autoSubmitSection();
    EXPECT_EQ(submit->row()->titleLabel()->text(), QStringLiteral("Авто-отправка"));
    EXPECT_EQ(submit->row()->labels(), (QStringList{"Не отправлять", "Enter", "Ctrl+Enter", "Super+Enter"}));
    awaitFuture(settings->setAutoSubmitKey(AutoSubmitKey::cmdEnter), 5000);
    settleFor(20);
    EXPECT_EQ(submit->row()->descriptionLabel()->text(), QStringLiteral("После вставки нажать Super+Enter."));
}

// Every choice of the paste and submit blocks, in either language, and every
// text the two blocks show, name this shell's keys: no Cmd, no macOS.
TEST_F(AdvancedSettingsDesktop, NoPasteTextNamesAnotherSystemsKeys) {
    // The word borders keep ordinary words that merely contain one of these from matching. The
    // command sign stands outside the group because it is not a word character, so a word border
    // beside it could not be relied on.
    const QRegularExpression otherSystem(QStringLiteral("\\b(Cmd|macOS|Mac|Command)\\b|⌘"));
    auto expectLinux = [&](const QString& text) {
        EXPECT_FALSE(otherSystem.match(text).hasMatch()) << text.toStdString();
    };
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian);
        QStringList texts;
        // The texts are taken for the listed values of each enum and not only for those this shell
        // offers, so a choice absent from the menus is held to the same rule.
        for (PasteMethod v : enumValues<PasteMethod>()) texts << PasteOptionTexts::label(v, russian) << PasteOptionTexts::description(v, russian);
        for (TypingTool v : enumValues<TypingTool>()) texts << PasteOptionTexts::label(v, russian) << PasteOptionTexts::description(v, russian);
        for (AutoSubmitKey v : enumValues<AutoSubmitKey>()) texts << PasteOptionTexts::label(v, russian) << PasteOptionTexts::description(v, russian);
        for (ClipboardHandling v : enumValues<ClipboardHandling>()) {
            texts << PasteOptionTexts::label(v, russian) << PasteOptionTexts::description(v, russian);
        }
        for (int ms : PasteOptionTexts::typingSpeeds()) {
            texts << PasteOptionTexts::typingSpeedLabel(ms, russian) << PasteOptionTexts::typingSpeedDescription(ms, russian);
        }
        EXPECT_EQ(PasteOptionTexts::label(AutoSubmitKey::cmdEnter, russian), QStringLiteral("Super+Enter"));
        for (const QString& t : texts) expectLinux(t);

        // What the blocks show, their help included.
        setRussian(russian);
        put(QStringLiteral("paste.method"), QStringLiteral("direct"));
        put(QStringLiteral("paste.auto_submit_key"), QStringLiteral("cmd_enter"));
        SettingsScreen* page = openAdvanced();
        // The two blocks live on different pages of the settings, the text output on the advanced
        // tab and auto-submit on the general page, and both can be read without switching between
        // them.
        const QList<QWidget*> blocks = {page->advancedTab()->pasteOptions(), page->generalPage()->autoSubmitSection()};
        int shown = 0;
        for (QWidget* block : blocks) {
            // findChildren goes through the whole tree and does not care about visibility, so the
            // rows hidden under the current method are read as well.
            for (QLabel* label : block->findChildren<QLabel*>()) {
                expectLinux(label->text());
                ++shown;
            }
            for (QWidget* w : block->findChildren<QWidget*>()) expectLinux(w->toolTip());
            // The entries of a closed menu are not labels, so the loop above would miss them. They
            // are read from the box itself.
            for (QComboBox* box : block->findChildren<QComboBox*>()) {
                for (int i = 0; i < box->count(); ++i) expectLinux(box->itemText(i));
            }
        }
        // Guards against an empty pass: if the blocks had no labels, the loops above would check
        // nothing and still succeed.
        EXPECT_GT(shown, 6);
        page->closeWith();
        settleFor(50);
    }
}

// ---- the tab's panels ----

TEST_F(AdvancedSettingsDesktop, TheRecognitionPanelFollowsTheEngineAndTheDomainPrompt) {
    // The dictionary is ready before the page receives it, so the term editor starts over loaded
    // data.
    awaitFuture(terms.dictionary->init());
    orchestrator->setEngineType(T::gigaamRnnt);
    SettingsScreen* page = openAdvanced();
    AdvancedSettingsTab* tab = page->advancedTab();
    // The lambda holds tab by reference, so after the second page is opened and tab is set again
    // it reads the new page. It must not be called between closing one page and setting tab to the
    // next.
    auto firstRow = [&] {
        auto* layout = tab->recognitionPanelBody()->layout();
        return layout->itemAt(0)->widget();
    };
    // The cast gives both sides the type QWidget*, as the layout knows its items only as plain
    // widgets.
    EXPECT_EQ(firstRow(), static_cast<QWidget*>(tab->autoSwitchRow()));
    EXPECT_EQ(tab->recordingModeSection(), nullptr);
    EXPECT_EQ(tab->autoSwitchRow()->titleLabel()->text(), QStringLiteral("Auto-select engine by quality"));
    ASSERT_EQ(clickInTab(page, tab->autoSwitch()), 0);
    ASSERT_TRUE(pumpUntil([&] { return store->getBool(QStringLiteral("engineAutoSwitch")) == true; }));
    EXPECT_TRUE(tab->autoSwitch()->value());
    // The editor under the domain prompt goes with it at once.
    ASSERT_NE(tab->termEditor(), nullptr);
    ASSERT_EQ(clickInTab(page, tab->domainPromptSwitch()), 0);
    // The switch is on at first, so this click turns it off. The editor is taken away and not just
    // hidden, and a pointer to it kept from before the click would be stale.
    ASSERT_TRUE(pumpUntil([&] { return tab->termEditor() == nullptr; }));
    EXPECT_FALSE(page->state().domainPrompt);
    ASSERT_EQ(clickInTab(page, tab->domainPromptSwitch()), 0);
    ASSERT_TRUE(pumpUntil([&] { return tab->termEditor() != nullptr; }));
    page->closeWith();
    settleFor(50);

    // The engine is changed while no page is open, so this covers how the panel is built for the
    // engine and not how an open one reacts to a change.
    orchestrator->setEngineType(T::realtimeWhisper);
    page = openAdvanced();
    tab = page->advancedTab();
    ASSERT_NE(tab->recordingModeSection(), nullptr);
    EXPECT_EQ(firstRow(), static_cast<QWidget*>(tab->recordingModeSection()));
}

TEST_F(AdvancedSettingsDesktop, TheModelPathFollowsTheCoordinatorAndAppliesTheTrimmedText) {
    const QString model = sandbox.path(QStringLiteral("x.gguf"));
    {
        // The inner block ends the life of the QFile, which closes it and puts the bytes on the
        // disk before anything looks for the path.
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Four bytes are enough here, because what the steps below need is that the file exists.
        f.write("GGUF");
    }
    SettingsScreen* page = openAdvanced();
    AdvancedSettingsTab* tab = page->advancedTab();
    EXPECT_FALSE(tab->modelPathField()->isEnabled());
    EXPECT_FALSE(tab->applyButton()->isEnabled());
    EXPECT_EQ(tab->modelPathField()->placeholderText(), QStringLiteral("Path to GGUF model"));
    llm->setEnabled(true, false);
    settleFor(30);
    EXPECT_TRUE(tab->modelPathField()->isEnabled());
    EXPECT_TRUE(tab->applyButton()->isEnabled());
    // A name that is no file shows the error under the field.
    ASSERT_EQ(clickInTab(page, tab->modelPathField()), 0);
    // The spaces on both sides are part of the test: the path is trimmed before it is looked up,
    // and the field then shows the trimmed text even though the file was not found.
    ASSERT_EQ(screensDesktop().xdotool({"type", "  /m/x.gguf  "}), 0);
    ASSERT_TRUE(pumpUntil([&] { return tab->modelPathField()->text() == QStringLiteral("  /m/x.gguf  "); }));
    ASSERT_EQ(screensDesktop().xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return tab->modelPathError()->isVisible(); }));
    EXPECT_EQ(tab->modelPathError()->text(), QStringLiteral("File not found"));
    EXPECT_EQ(tab->modelPathField()->text(), QStringLiteral("/m/x.gguf"));
    // A refused path leaves the coordinator with no model, so a typing mistake does not become a
    // setting.
    EXPECT_FALSE(llm->modelPath.has_value());
    // The trimmed text of a real file becomes the model.
    tab->modelPathField()->setText(QStringLiteral("  ") + model + QStringLiteral("  "));
    ASSERT_EQ(clickInTab(page, tab->applyButton()), 0);
    // The path is asked for in three places, the coordinator, the field and the settings, because
    // a trim in only one of them would leave the others with a path that does not open.
    ASSERT_TRUE(pumpUntil([&] { return llm->modelPath == model; }));
    ASSERT_TRUE(pumpUntil([&] { return !tab->modelPathError()->isVisible(); }));
    EXPECT_EQ(tab->modelPathField()->text(), model);
    EXPECT_EQ(settings->llmModelPath(), model);
    llm->setEnabled(false, false);
    settleFor(30);
    EXPECT_FALSE(tab->modelPathField()->isEnabled());
    EXPECT_FALSE(tab->applyButton()->isEnabled());
}

TEST_F(AdvancedSettingsDesktop, GotItDismissesTheHintForGood) {
    // Listens before the page is opened, since the line about the built tab is logged during the
    // opening.
    LogCapture log;
    SettingsScreen* page = openAdvanced();
    ASSERT_NE(page->advancedTab()->hint(), nullptr);
    EXPECT_TRUE(log.has(QStringLiteral("[ui-settings] AdvancedSettingsTab built")));
    ASSERT_EQ(clickInTab(page, page->advancedTab()->hintButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->advancedTab()->hint() == nullptr; }));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[ui-settings] advanced hint dismissed")));
    EXPECT_EQ(store->getBool(QStringLiteral("advanced_settings_hint_dismissed")), true);
    page->closeWith();
    settleFor(50);
    // The store is opened again between the two pages, so the second one sees the dismissal only
    // if it was really saved and not merely remembered by the running store.
    reopenStore();
    page = openAdvanced();
    EXPECT_EQ(page->advancedTab()->hint(), nullptr);
    // The tab still holds all its panels, the anchor last.
    EXPECT_NE(page->advancedTab()->memoryPanel(), nullptr);
    EXPECT_NE(page->advancedTab()->licencesSlot(), nullptr);
    EXPECT_NE(page->advancedTab()->pasteOptions(), nullptr);
    auto* column = page->advancedTab()->widget()->layout();
    // The anchor has to remain the last item of the column. A panel added later goes before it.
    EXPECT_EQ(column->itemAt(column->count() - 1)->widget(), static_cast<QWidget*>(page->advancedTab()->gpuAnchor()));
}

// ---- the language model's memory ----

TEST_F(AdvancedSettingsDesktop, TheVramAdviceComparesThePolicyWithTheRecommendedOne) {
    // The type is 64 bits wide because the products below are not small: 16384 times this is
    // 17179869184, beyond a 32-bit int.
    const qint64 mb = 1048576;
    const struct {
        // From 10240 MB on, the recommended policy is to keep the model loaded, and below that to
        // unload it when idle. The row with 10239 pins the border: its title also rounds to 10.0
        // GB, but idleEvict is already the optimal policy there, so the decision uses the exact
        // amount and not the rounded one.
        qint64 vramMb;
        P policy;
        // The kind depends on how the chosen policy compares with the recommended one. The same
        // policy is optimal, one that holds more memory is a warning, and one that frees memory
        // sooner than needed is an upgrade. At 6144 MB the advice is idleEvict, so alwaysLoaded
        // warns and evictAfterEach offers the upgrade.
        VramAdviceCard::Kind kind;
        const char* icon;
        const char* title;
        const char* body;
    } rows[] = {
        {16384, P::alwaysLoaded, VramAdviceCard::Kind::optimal, "✓", "Optimal: 16.0 GB VRAM",
         "The selected mode matches your device's capabilities."},
        {16384, P::idleEvict, VramAdviceCard::Kind::upgrade, "💡", "You have: 16.0 GB VRAM",
         "Your device can use \"Always loaded\" — this will speed up processing."},
        {6144, P::alwaysLoaded, VramAdviceCard::Kind::warning, "⚠", "Warning: 6.0 GB VRAM",
         "The selected mode may run out of memory. \"Unload when idle\" is recommended."},
        {6144, P::evictAfterEach, VramAdviceCard::Kind::upgrade, "💡", "You have: 6.0 GB VRAM",
         "Your device can use \"Unload when idle\" — this will speed up processing."},
        {10240, P::alwaysLoaded, VramAdviceCard::Kind::optimal, "✓", "Optimal: 10.0 GB VRAM", nullptr},
        {10239, P::idleEvict, VramAdviceCard::Kind::optimal, "✓", "Optimal: 10.0 GB VRAM", nullptr},
        {0, P::idleEvict, VramAdviceCard::Kind::warning, "⚠", "Warning: No GPU detected (CPU-only)",
         "The selected mode may run out of memory. \"Unload after each task\" is recommended."},
        {0, P::evictAfterEach, VramAdviceCard::Kind::optimal, "✓", "Optimal: No GPU detected (CPU-only)", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.vramMb);
        // The extra 1000 bytes make the amount something other than a whole number of megabytes.
        // In the rows with 0 they are all the memory there is, and the result must still be that
        // no GPU was found.
        const VramAdviceCard::Advice a = VramAdviceCard::adviseFor(r.vramMb * mb + 1000, r.policy, false);
        EXPECT_EQ(a.kind, r.kind);
        EXPECT_EQ(a.icon, QString::fromUtf8(r.icon));
        EXPECT_EQ(a.title, QString::fromUtf8(r.title));
        // A null body marks a row whose text is not compared because another row with the same
        // kind already covers it.
        if (r.body) {
            EXPECT_EQ(a.body, QString::fromUtf8(r.body));
        }
    }
    EXPECT_EQ(VramAdviceCard::adviseFor(0, P::idleEvict, false).recommended, P::evictAfterEach);
    EXPECT_EQ(VramAdviceCard::adviseFor(6144 * mb, P::alwaysLoaded, true).body,
              QStringLiteral("Выбранный режим может привести к нехватке памяти. Рекомендуется «Выгружать по простою»."));

    // In the panel, from the real budget and the coordinator's policy.
    put(QStringLiteral("llm_memory_policy"), QStringLiteral("alwaysLoaded"));
    // Replaces the budget from SetUp before the page is opened, so the panel judges a 6 GB device.
    vram = budgetOf(6144);
    SettingsScreen* page = openAdvanced();
    LlmMemoryPanel* panel = page->advancedTab()->memoryPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->adviceCard()->titleLabel()->text(), QStringLiteral("Warning: 6.0 GB VRAM"));
    EXPECT_TRUE(panel->modeSelector()->option(P::alwaysLoaded)->isSelected());
    LogCapture log;
    ASSERT_EQ(clickInTab(page, panel->modeSelector()->option(P::idleEvict)), 0);
    ASSERT_TRUE(pumpUntil([&] { return llm->memoryPolicy() == P::idleEvict; }));
    settleFor(20);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[ui-settings] user selected policy: idleEvict")));
    EXPECT_TRUE(log.has(QStringLiteral("[llm-coord] updateMemoryPolicy: alwaysLoaded → idleEvict")));
    EXPECT_EQ(panel->adviceCard()->iconLabel()->text(), QStringLiteral("✓"));
    EXPECT_TRUE(panel->modeSelector()->option(P::idleEvict)->isSelected());
    EXPECT_FALSE(panel->modeSelector()->option(P::alwaysLoaded)->isSelected());
    // Tapping the selected row asks again.
    log.clear();
    ASSERT_EQ(clickInTab(page, panel->modeSelector()->option(P::idleEvict)), 0);
    // The log was cleared just before, so this line can only come from the second tap. The
    // selector passes the tap on even when nothing would change, and the coordinator logs the same
    // policy on both sides of the arrow.
    ASSERT_TRUE(pumpUntil([&] { return log.has(QStringLiteral("[llm-coord] updateMemoryPolicy: idleEvict → idleEvict")); }));
}

TEST_F(AdvancedSettingsDesktop, TheIdleTimeoutShowsTheNearestChoiceAndStoresAtTheEndOfADrag) {
    // 7 is not one of the choices. It is 2 away from 5 and 3 away from 10, so the field has to
    // show 5 min at position 2 while the store keeps 7.
    put(QStringLiteral("llm_idle_timeout_minutes"), qint64(7));
    put(QStringLiteral("llm_memory_policy"), QStringLiteral("alwaysLoaded"));
    SettingsScreen* page = openAdvanced();
    LlmMemoryPanel* panel = page->advancedTab()->memoryPanel();
    // Under alwaysLoaded there is nothing to time, so the field is not built at all.
    EXPECT_EQ(panel->idleField(), nullptr);
    // "Save memory" on the general page asks for idle eviction; the field
    // slides in over 200 ms of the UI clock.
    SaveMemoryToggle* save = page->generalPage()->saveMemoryToggle();
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->toggle()->value());
    LogCapture log;
    // The toggle is on the general page, so clickInTab cannot bring it into view. Selecting its
    // section and running the clock for 400 ms does, and a plain click then reaches it.
    page->state().selectSection(SettingsSectionId::llmMemory);
    runClock(400);
    ASSERT_EQ(click(save->toggle()), 0);
    ASSERT_TRUE(pumpUntil([&] { return llm->memoryPolicy() == P::idleEvict; }));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[ui-settings] simple memory toggle: true")));
    settleFor(20);
    EXPECT_TRUE(save->toggle()->value());
    ASSERT_NE(panel->idleField(), nullptr);
    // The slide runs on the UI clock, which only runClock moves. After settleFor the field
    // therefore exists while its holder is still almost closed, and the heights below do not
    // depend on how fast the machine is.
    EXPECT_LT(panel->idleHolder()->maximumHeight(), 5);
    runClock(LlmMemoryPanel::kIdleFieldMs / 2);
    const int half = panel->idleHolder()->maximumHeight();
    EXPECT_GT(half, 5);
    runClock(LlmMemoryPanel::kIdleFieldMs);
    EXPECT_GT(panel->idleHolder()->maximumHeight(), half);
    LlmIdleTimeoutField* field = panel->idleField();
    EXPECT_EQ(field->valueLabel()->text(), QStringLiteral("5 min"));
    EXPECT_EQ(field->slider()->value(), 2);
    // Dragging moves the header only; the drag's end stores.
    field->slider()->setSliderDown(true);
    // With the slider held down, a new value counts as part of a drag. Position 3 changes the
    // header to 10 min, but the store still has 7.
    field->slider()->setValue(3);
    EXPECT_EQ(field->valueLabel()->text(), QStringLiteral("10 min"));
    settleFor(20);
    EXPECT_EQ(store->getInt(QStringLiteral("llm_idle_timeout_minutes")), 7);
    field->slider()->setValue(4);
    field->slider()->setSliderDown(false);
    // Letting go at position 4 stores 30, the value under the handle at the end. Storing on each
    // step would write every value passed on the way.
    ASSERT_TRUE(pumpUntil([&] { return store->getInt(QStringLiteral("llm_idle_timeout_minutes")) == 30; }));
    EXPECT_TRUE(log.has(QStringLiteral("[llm-coord] Idle timeout обновлён: 30 мин")));
    EXPECT_EQ(field->valueLabel()->text(), QStringLiteral("30 min"));
    // Another policy slides it away.
    ASSERT_EQ(click(save->toggle()), 0);
    ASSERT_TRUE(pumpUntil([&] { return llm->memoryPolicy() == P::alwaysLoaded; }));
    // Runs a little past the length of the slide. The field is removed only once the holder has
    // closed, so its absence is pumped for afterwards.
    runClock(LlmMemoryPanel::kIdleFieldMs + 40);
    ASSERT_TRUE(pumpUntil([&] { return panel->idleField() == nullptr; }));
    EXPECT_FALSE(panel->idleHolder()->isVisibleTo(panel));
}

TEST_F(AdvancedSettingsDesktop, ThePreloadSwitchStoresThroughTheCoordinator) {
    SettingsScreen* page = openAdvanced();
    LlmPreloadSwitch* preload = page->advancedTab()->memoryPanel()->preloadSwitch();
    EXPECT_FALSE(preload->toggle()->value());
    EXPECT_EQ(preload->row()->titleLabel()->text(), QStringLiteral("Load on app startup"));
    LogCapture log;
    ASSERT_EQ(clickInTab(page, preload->toggle()), 0);
    // The value is read from the store and the change is looked for in the coordinator's log,
    // which together show that the switch does not write the key itself.
    ASSERT_TRUE(pumpUntil([&] { return store->getBool(QStringLiteral("llm_preload_on_startup")) == true; }));
    EXPECT_TRUE(log.has(QStringLiteral("[llm-coord] updatePreloadOnStartup: false → true")));
    settleFor(20);
    EXPECT_TRUE(preload->toggle()->value());
}

// The memory panel's last line: the context the model is given and the
// dictation prompt's form, or the refusal of a prompt that fits neither way.
TEST_F(AdvancedSettingsDesktop, TheContextLineShowsTheContextAndThePromptForm) {
    // Written before the page opens. The line then ends in a note that this size applies when the
    // model is loaded, which the described states below do not have.
    put(QStringLiteral("llm_n_ctx"), qint64(2048));
    SettingsScreen* page = openAdvanced();
    LlmContextLine* line = page->advancedTab()->memoryPanel()->contextLine();
    EXPECT_TRUE(line->isVisibleTo(page));
    EXPECT_EQ(line->text(), QStringLiteral("Model context: 2048 tokens (when loaded)"));

    using S = LlmContextLine::State;
    // After the first flag come the context size and the prompt form. The last three values matter
    // for a refusal: the tokens of the prompt, the room for the answer and the context they had to
    // fit.
    S full{true, 4096, LlmPromptForm::full, std::nullopt, 0, 0};
    S compact{true, 2048, LlmPromptForm::compact, std::nullopt, 0, 0};
    // No prompt form and no refusal means that no dictation has been made yet, so the line says
    // the form is still to be chosen.
    S first{true, 4096, std::nullopt, std::nullopt, 0, 0};
    // The prompt and the answer need 402 + 80 = 482 tokens against a context of 256. The form is
    // set here as well, so the refusal has to win over the line that names the form.
    S refused{true, 256, LlmPromptForm::compact, 402, 80, 256};
    const struct {
        S state;
        const char* en;
        const char* ru;
    } cases[] = {
        {full, "Model context: 4096 tokens · dictation prompt: full", "Контекст модели: 4096 токенов · промпт диктовки: полный"},
        {compact, "Model context: 2048 tokens · dictation prompt: compact (the full one does not fit)",
         "Контекст модели: 2048 токенов · промпт диктовки: краткий (полный не помещается)"},
        {first, "Model context: 4096 tokens · dictation prompt: chosen at the first dictation",
         "Контекст модели: 4096 токенов · промпт диктовки: выбирается при первой диктовке"},
        {refused,
         "⚠ The prompt (402 tokens) with room for the answer (80) does not fit the model's context (256 tokens): the "
         "request was refused and the text kept as recognised. Give the model a larger context.",
         "⚠ Промпт (402 токенов) с местом для ответа (80) не помещается в контекст модели (256 токенов): запрос "
         "отклонён, текст оставлен как распознан. Увеличьте контекст."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LlmContextLine::describe(c.state, false), QString::fromUtf8(c.en));
        EXPECT_EQ(LlmContextLine::describe(c.state, true), QString::fromUtf8(c.ru));
    }
}

TEST_F(AdvancedSettingsDesktop, AModelCardShowsItsSourceTagSizeAndBadge) {
    const struct {
        // The app's own source reads as Local in either case of its letters, ollama gets its
        // capital, and a name without a rule of its own is shown unchanged.
        const char* source;
        const char* tag;
    } tags[] = {{"LM Studio", "LM Studio"}, {"APP", "Local"}, {"app", "Local"}, {"ollama", "Ollama"}, {"Hub", "Hub"}};
    for (const auto& t : tags) EXPECT_EQ(LlmModelCard::sourceTag(QString::fromUtf8(t.source)), QString::fromUtf8(t.tag)) << t.source;
    int taps = 0;
    // The size is 8 GB and 700 MB, 9323937792 bytes. The cast on the 8 makes the product 64 bits
    // wide; as plain ints it would overflow.
    LlmModelFile model{QStringLiteral("/m/Qwen3-8B-Q8_0.gguf"), QStringLiteral("Qwen3-8B-Q8_0"), QStringLiteral("LM Studio"),
                       qint64(8) * 1073741824 + 700 * 1048576};
    auto* card = new LlmModelCard(model, true, true, [&] { ++taps; }, clock, shell.get());
    card->setGeometry(40, 120, 300, 110);
    card->show();
    settleFor(50);
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("LM Studio"));
    EXPECT_EQ(card->sizeLabel()->text(), model.sizeText());
    EXPECT_NE(card->heavyBadge(), nullptr);
    ASSERT_EQ(click(card), 0);
    ASSERT_TRUE(pumpUntil([&] { return taps == 1; }));
    runClock(LlmModelCard::kHoverMs + 40);
    // The pointer still rests on the card after the click, so once the clock has passed the hover
    // time the level is full. It is a floating-point number, hence the tolerance.
    EXPECT_NEAR(card->hoverLevel(), 1.0, 1e-9);
    // The card's callback refers to the local counter, so the card is deleted before the counter
    // goes out of scope and is not left to its parent.
    delete card;
}

// ---- the privacy list ----

TEST_F(AdvancedSettingsDesktop, ThePrivacyListNamesTheLinuxDataFolderAndNoMacosParts) {
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian);
        // The folders are given and not read from the system, so the shortened paths below are the
        // same on every machine.
        const auto rows = PrivacyList::rows(QStringLiteral("/home/ann/.local/share/varnel"), QStringLiteral("/home/ann"), russian);
        ASSERT_EQ(rows.size(), 7);
        for (const auto& row : rows) {
            for (const QString& text : {row.title, row.purpose, row.note}) {
                for (const char* word : {"Library", "pbpaste", "Metal", "Mac"}) {
                    EXPECT_FALSE(text.contains(QString::fromLatin1(word))) << text.toStdString();
                }
            }
        }
        // The home part of the path becomes a tilde and a slash is added at the end. The rows are
        // addressed by number here and below, so a row put in the middle shifts all these checks.
        EXPECT_TRUE(rows[1].note.startsWith(QStringLiteral("~/.local/share/varnel/ — ")));
        EXPECT_TRUE(rows[2].note.startsWith(QStringLiteral("~/.local/share/varnel/ — ")));
        EXPECT_EQ(rows[6].title, QStringLiteral("GPU"));
    }
    const auto ru = PrivacyList::rows(QStringLiteral("/home/ann/.local/share/varnel"), QStringLiteral("/home/ann"), true);
    EXPECT_EQ(ru[3].purpose, QStringLiteral("Чтение буфера обмена для контекста LLM обработки"));
    EXPECT_EQ(ru[4].note, QStringLiteral("читает окно в фокусе X11 (XWayland в сеансе Wayland)"));
    EXPECT_EQ(ru[6].purpose, QStringLiteral("Не используется: модели речи и языка работают на CPU"));
    EXPECT_EQ(ru[6].note, QStringLiteral("читается только объём его памяти (sysfs, NVML)"));
    // A folder outside the home stays as it is.
    EXPECT_EQ(PrivacyList::shownFolder(QStringLiteral("/srv/varnel"), QStringLiteral("/home/ann")), QStringLiteral("/srv/varnel/"));
    // This path begins with the same characters as the home folder but lies beside it. A
    // comparison of text alone would shorten it, so the match has to end at a slash.
    EXPECT_EQ(PrivacyList::shownFolder(QStringLiteral("/home/annex/varnel"), QStringLiteral("/home/ann")),
              QStringLiteral("/home/annex/varnel/"));
    // The general page shows the real data folder.
    SettingsScreen* page = open(advancedServices());
    PrivacyList* list = page->generalPage()->privacyList();
    ASSERT_NE(list, nullptr);
    const QString shown = PrivacyList::shownFolder(AppPaths::dataDir(), QDir::homePath());
    bool found = false;
    // The notes are found by their object name, and one note that starts with the folder is
    // enough. The expected text goes through shownFolder too, because the folder depends on the
    // environment of the run.
    for (QLabel* note : list->findChildren<QLabel*>(QStringLiteral("privacy-note"))) found |= note->text().startsWith(shown);
    EXPECT_TRUE(found) << shown.toStdString();
}

TEST_F(AdvancedSettingsDesktop, TheTextOutputBlockSaysWhichPasteAndHotkeyRoadServes) {
    // There is one instance for the whole process, so what is set here outlives the page and the
    // test.
    InputRoads& roads = InputRoads::instance();
    SettingsScreen* page = openAdvanced();
    auto* line = page->advancedTab()->pasteOptions()->findChild<QLabel*>(QStringLiteral("paste-roads-line"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isHidden()) << "nothing chosen yet";
    roads.setPaste(InputRoads::Paste::portal);
    roads.setHotkey(InputRoads::Hotkey::portal);
    // Nothing is pumped in between: the line follows the two calls directly.
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), roads.text(false));
    EXPECT_TRUE(line->text().contains(QStringLiteral("Direct typing types only what the current keyboard layout has")));
    page->closeWith();
    settleFor(50);
    setRussian(true);
    page = openAdvanced();
    line = page->advancedTab()->pasteOptions()->findChild<QLabel*>(QStringLiteral("paste-roads-line"));
    EXPECT_EQ(line->text(), roads.text(true));
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Вставка: удалённая клавиатура портала рабочего стола.")));
    // Puts the shared instance back to its first state, which the check for a hidden line at the
    // start of this test relies on, and shows at the same time that the line goes away again.
    roads.setPaste(InputRoads::Paste::unknown);
    roads.setHotkey(InputRoads::Hotkey::unknown);
    EXPECT_TRUE(line->isHidden());
}

// ---- pictures ----

TEST_F(AdvancedSettingsDesktop, PicturesOfTheAdvancedTabInBothLanguages) {
    // The stored values are chosen to fill the pictures: this engine has the recording mode
    // section, idleEvict brings the timeout field and direct typing brings the speed row.
    orchestrator->setEngineType(T::realtimeWhisper);
    put(QStringLiteral("llm_memory_policy"), QStringLiteral("idleEvict"));
    put(QStringLiteral("paste.method"), QStringLiteral("direct"));
    put(QStringLiteral("paste.direct_type_delay_ms"), qint64(40));
    for (bool russian : {false, true}) {
        setRussian(russian);
        SettingsScreen* page = openAdvanced();
        AdvancedSettingsTab* tab = page->advancedTab();
        // Moves the UI clock on before the picture is taken, so it does not catch a motion
        // halfway. The same is done after each scroll below.
        runClock(320);
        const QString lang = russian ? QStringLiteral("ru") : QStringLiteral("en");
        picture(QStringLiteral("settings-advanced-hint-") + lang + QStringLiteral(".png"));
        tab->reveal(tab->memoryPanel(), 0.02, 16);
        runClock(100);
        picture(QStringLiteral("settings-advanced-memory-") + lang + QStringLiteral(".png"));
        tab->reveal(tab->pasteOptions(), 0.02, 16);
        runClock(100);
        picture(QStringLiteral("settings-advanced-output-") + lang + QStringLiteral(".png"));
        page->state().selectSection(SettingsSectionId::permissions);
        runClock(400);
        picture(QStringLiteral("settings-privacy-") + lang + QStringLiteral(".png"));
        // The page is closed before the next round, where the language is set first and a new page
        // is built in it.
        page->closeWith();
        settleFor(50);
    }
}

}  // namespace
