// The permissions page in a real window over a fake permissions port (and
// once over the real channel client with no handler): what each status and
// gap shows, what its button does, the Copy of the input-group command,
// and pictures in English and Russian.
#include "OnboardingFixture.h"
#include "platform/InputRoads.h"
#include "platform/linux/LinuxPermissionsChannel.h"
#include "screens/home/FlatTextButton.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/onboarding/AccessibilityStepCard.h"
#include "screens/onboarding/MicrophoneStepCard.h"
#include "screens/onboarding/PermissionActionButton.h"
#include "screens/onboarding/PermissionGapText.h"
#include "screens/onboarding/PermissionGapView.h"
#include "screens/onboarding/PermissionStateBadge.h"
#include "screens/onboarding/PermissionsStep.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

using namespace varnel;
using namespace varnel::test;

namespace {

// The rows are written as plain brace lists, so the order of the fields matters: each status is
// followed by its own gap, first for the microphone and then for accessibility.
struct PermissionsRow {
    const char* name;
    PermissionStatus microphone;
    PermissionGap microphoneGap;
    PermissionStatus accessibility;
    PermissionGap accessibilityGap;
};

class PermissionsPageTest : public OnboardingFixture {
protected:
    // Builds a fresh page for one row and returns it. The window owns the page, so a pointer from
    // an earlier call is invalid as soon as this one begins. Given a port, the controller uses
    // that one, and the row's values in the fake then do not reach the page.
    PermissionsStep* openOn(const PermissionsRow& row, bool russian = false, std::shared_ptr<PermissionsPort> port = {}) {
        // Taken down from the outside in: the window with its pages first, then the controller,
        // and only then is the permissions fake replaced.
        window.reset();
        controller.reset();
        // A new fake also means counters at zero, which is why the tests can expect exact numbers
        // of requests. Anything else a test sets on the fake has to be set after openOn().
        permissions = std::make_shared<FakePermissions>();
        permissions->microphone = row.microphone;
        permissions->microphoneGap = row.microphoneGap;
        permissions->accessibility = row.accessibility;
        permissions->accessibilityGap = row.accessibilityGap;
        // Storing the step first makes the frame open directly on the permissions page, with no
        // walk through the welcome page.
        storeStep(OnboardingStep::permissions);
        controller = makeController(port);
        open(1280, 800, russian);
        auto* page = qobject_cast<PermissionsStep*>(host->pageFor(OnboardingStep::permissions));
        // This cannot be an ASSERT: GoogleTest allows fatal checks only in functions that return
        // void.
        EXPECT_NE(page, nullptr);
        // Gives the first answers from the port time to reach the cards before a test reads them.
        settleFor(50);
        return page;
    }
    static QString badge(PermissionStepCard* card) { return card->badge()->label(); }
    // A card may have no button at all, so the pointer is tested first; an empty text then stands
    // for a missing button.
    static QString button(PermissionStepCard* card) { return card->actionButton() ? card->actionButton()->label() : QString(); }
};

TEST_F(PermissionsPageTest, EachStatusShowsItsCardAndItsButtonDoesWhatItSays) {
    using S = PermissionStatus;
    using G = PermissionGap;
    {
        SCOPED_TRACE("microphone notDetermined: Check again grants at once, before any poll");
        PermissionsStep* page = openOn({"", S::notDetermined, G::none, S::granted, G::none});
        EXPECT_EQ(badge(page->microphoneCard()), QStringLiteral("Needed"));
        EXPECT_EQ(button(page->microphoneCard()), QStringLiteral("Check again"));
        EXPECT_FALSE(page->nextButton()->isActionEnabled());
        // The status the fake takes on once it is asked. It stays apart from the current status,
        // so the card still says Needed until the click.
        permissions->microphoneAfterRequest = S::granted;
        // An unchanged number of checks after the click shows that the card turned Ready from the
        // answer to the request and did not wait for the 2 s poll.
        const int checksBefore = permissions->checks;
        ASSERT_EQ(click(page->microphoneCard()->actionButton()), 0);
        ASSERT_TRUE(pumpUntil([&] { return badge(page->microphoneCard()) == QStringLiteral("Ready"); }));
        EXPECT_EQ(permissions->checks, checksBefore) << "no poll ran";
        EXPECT_EQ(permissions->microphoneRequests, 1);
        EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions-screen] tap requestMicrophone (notDetermined path)")));
        EXPECT_EQ(page->microphoneCard()->description(), QStringLiteral("Done. Varnel can hear you."));
        // Once granted, the button is removed and not just disabled, so the pointer is null.
        EXPECT_EQ(page->microphoneCard()->actionButton(), nullptr);
        EXPECT_TRUE(page->nextButton()->isActionEnabled());
    }
    {
        SCOPED_TRACE("microphone denied: Open settings changes no status; no settings program gives a 4 s notice");
        // A denied microphone takes another path than an undetermined one: its button opens the
        // settings and makes no request, which the two counters below confirm.
        PermissionsStep* page = openOn({"", S::denied, G::noCaptureDevice, S::granted, G::none});
        EXPECT_EQ(button(page->microphoneCard()), QStringLiteral("Open settings"));
        EXPECT_EQ(page->microphoneCard()->description(), PermissionGapText::text(G::noCaptureDevice, false));
        // Makes the opener report that nothing was opened, and that report is what brings up the
        // notice.
        permissions->settingsOpen = false;
        // Noted before the click, so that the end of the notice can be computed exactly. The clock
        // does not move while the events are pumped.
        const qint64 at = clock.nowMs();
        ASSERT_EQ(click(page->microphoneCard()->actionButton()), 0);
        ASSERT_TRUE(pumpUntil([&] { return snackBars->isShowing(); }));
        EXPECT_EQ(snackBars->currentText(), QStringLiteral("No sound settings program was found (pavucontrol)."));
        EXPECT_EQ(permissions->settingsOpened, 1);
        EXPECT_EQ(permissions->microphoneRequests, 0);
        EXPECT_EQ(controller->microphoneStatus(), S::denied);
        EXPECT_EQ(badge(page->microphoneCard()), QStringLiteral("Needed"));
        EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions-screen] tap openMicrophoneSettings (denied path)")));
        clock.advanceTo(at + PermissionsStep::kNoticeMs);
        EXPECT_FALSE(snackBars->isShowing());
    }
    {
        SCOPED_TRACE("both granted: no buttons, Next enabled");
        PermissionsStep* page = openOn({"", S::granted, G::none, S::granted, G::none});
        EXPECT_EQ(badge(page->microphoneCard()), QStringLiteral("Ready"));
        EXPECT_EQ(badge(page->accessibilityCard()), QStringLiteral("Ready"));
        EXPECT_EQ(page->microphoneCard()->actionButton(), nullptr);
        EXPECT_EQ(page->accessibilityCard()->actionButton(), nullptr);
        EXPECT_TRUE(page->nextButton()->isActionEnabled());
        // No migration is proposed here, so the step after permissions is engineModels.
        ASSERT_EQ(click(page->nextButton()), 0);
        ASSERT_TRUE(pumpUntil([&] { return controller->currentStep() == OnboardingStep::engineModels; }));
    }
    {
        SCOPED_TRACE("notInInputGroup: the command, and Copy puts exactly it on the clipboard");
        PermissionsStep* page = openOn({"", S::granted, G::none, S::denied, G::notInInputGroup});
        PermissionGapView* gap = page->accessibilityCard()->gapView();
        EXPECT_TRUE(gap->isVisible());
        EXPECT_EQ(gap->command(), QStringLiteral("sudo usermod -aG input $USER"));
        EXPECT_EQ(button(page->accessibilityCard()), QStringLiteral("Check again"));
        // A marker text, so that the wait below can end only if the click really replaced the
        // contents. The comparison takes the whole text, so an added line break would fail it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        ASSERT_EQ(click(gap->copyButton()), 0);
        ASSERT_TRUE(pumpUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("sudo usermod -aG input $USER"); }));
        EXPECT_EQ(gap->copyButton()->label(), QStringLiteral("Copied"));
        // Stops one millisecond short of the limit, where the label still reads Copied; the single
        // millisecond that follows brings Copy back. Together the two steps pin the duration
        // exactly.
        clock.advanceBy(PermissionGapView::kCopiedMs - 1);
        EXPECT_EQ(gap->copyButton()->label(), QStringLiteral("Copied"));
        clock.advanceBy(1);
        EXPECT_EQ(gap->copyButton()->label(), QStringLiteral("Copy"));
        // Check again runs the request, then one poll.
        const int checks = permissions->checks;
        // Noted just before the click, the number of checks has to rise by one while the request
        // is counted once. The click alone has to cause that check, as no poll is triggered here.
        ASSERT_EQ(click(page->accessibilityCard()->actionButton()), 0);
        ASSERT_TRUE(pumpUntil([&] { return permissions->accessibilityRequests == 1 && permissions->checks == checks + 1; }));
        EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions-screen] tap requestAccessibility")));
    }
    // With these three gaps the hotkey cannot read a keyboard, but the toggle command still works
    // without one, so the missing permission does not hold the user on this page. The badge says
    // Needed all the same.
    for (const G gap : {G::notInInputGroup, G::reloginPending, G::noKeyboardNode}) {
        SCOPED_TRACE("no keyboard devices on Wayland: Next goes on, the hint says with what and what is lost");
        PermissionsStep* page = openOn({"", S::granted, G::none, S::denied, gap});
        EXPECT_EQ(badge(page->accessibilityCard()), QStringLiteral("Needed"));
        EXPECT_EQ(page->hintLabel()->text(), PermissionGapText::toggleCommandFallback(false));
        EXPECT_TRUE(page->hintLabel()->text().contains(QStringLiteral("varnel --toggle-recording")));
        ASSERT_TRUE(page->nextButton()->isActionEnabled());
        ASSERT_EQ(click(page->nextButton()), 0);
        ASSERT_TRUE(pumpUntil([&] { return controller->currentStep() == OnboardingStep::engineModels; }));
    }
    {
        SCOPED_TRACE("a gap the toggle command cannot mend, or no microphone: Next stays disabled");
        // Each call opens a new page and reads its button at once. In the first, the gap is not
        // one of the three above. In the second it is, but the microphone is missing, and that
        // alone keeps Next disabled.
        EXPECT_FALSE(openOn({"", S::granted, G::none, S::denied, G::noXTest})->nextButton()->isActionEnabled());
        EXPECT_FALSE(openOn({"", S::denied, G::noCaptureDevice, S::denied, G::notInInputGroup})->nextButton()->isActionEnabled());
    }
    {
        SCOPED_TRACE("no channel handler: both Needed, Next disabled, the missing handler named");
        // The row says granted for both, yet the page shows Needed: the controller asks the
        // channel client passed here and not the fake.
        PermissionsStep* page = openOn({"", S::granted, G::none, S::granted, G::none}, false, std::make_shared<LinuxPermissionsChannel>());
        // The log line is the sign that the channel has been asked and has found no handler. The
        // pause after it lets the resulting status reach the cards.
        ASSERT_TRUE(pumpUntil([&] { return log.has(QStringLiteral("[permissions/linux] checkAccessibility: native handler not registered")); }));
        settleFor(50);
        // A missing handler is reported as unknown and not as denied, which is why the button
        // offers Check again instead of Open settings.
        EXPECT_EQ(controller->microphoneStatus(), S::unknown);
        EXPECT_EQ(badge(page->microphoneCard()), QStringLiteral("Needed"));
        EXPECT_EQ(badge(page->accessibilityCard()), QStringLiteral("Needed"));
        EXPECT_EQ(button(page->microphoneCard()), QStringLiteral("Check again"));
        EXPECT_FALSE(page->nextButton()->isActionEnabled());
        EXPECT_TRUE(log.has(QStringLiteral("[permissions/linux] checkMicrophone: native handler not registered")));
    }
}

TEST_F(PermissionsPageTest, TheGranted2sPollTurnsACardReady) {
    PermissionsStep* page = openOn({"", PermissionStatus::granted, PermissionGap::none, PermissionStatus::denied, PermissionGap::noXTest});
    EXPECT_EQ(page->accessibilityCard()->description(), PermissionGapText::text(PermissionGap::noXTest, false));
    // Changing the fake alone updates nothing on the page; the card follows only when poll() lets
    // the next check run.
    permissions->accessibility = PermissionStatus::granted;
    poll();
    EXPECT_EQ(badge(page->accessibilityCard()), QStringLiteral("Ready"));
    EXPECT_TRUE(page->nextButton()->isActionEnabled());
    EXPECT_TRUE(log.has(QStringLiteral("[OnboardingController/permissions] poll: mic=granted, axs=granted, ready=true")));
}

// Needs no window or fixture, as the wordings come from static functions that take a gap and a
// language flag.
TEST(PermissionGapTextTest, EveryGapHasItsOwnWordingInBothLanguagesAndNoneNamesAMacPane) {
    QStringList english;
    QStringList russian;
    // Goes through the enum itself and not a written list, so a newly added gap is checked here
    // without further work, apart from the counts below.
    for (PermissionGap gap : enumValues<PermissionGap>()) {
        const QString en = PermissionGapText::text(gap, false);
        const QString ru = PermissionGapText::text(gap, true);
        EXPECT_FALSE(en.isEmpty());
        EXPECT_NE(en, ru) << enumName(gap).toStdString();
        // The names of macOS settings panes must not appear in either language; the last of the
        // four words covers the Russian text.
        for (const QString& t : {en, ru}) {
            EXPECT_FALSE(t.contains(QStringLiteral("System Settings")) || t.contains(QStringLiteral("Privacy")) ||
                         t.contains(QStringLiteral("Accessibility")) || t.contains(QStringLiteral("Универсальный")))
                << t.toStdString();
        }
        english << en;
        russian << ru;
        // The optional holds a command for exactly one gap, and every other gap must give none.
        EXPECT_EQ(PermissionGapText::command(gap).has_value(), gap == PermissionGap::notInInputGroup);
    }
    // The size is checked before and after the duplicates are removed: two gaps with the same
    // wording would turn 10 into 9. A new gap has to raise all three numbers.
    EXPECT_EQ(english.size(), 10);
    english.removeDuplicates();
    russian.removeDuplicates();
    EXPECT_EQ(english.size(), 10);
    EXPECT_EQ(russian.size(), 10);
    EXPECT_TRUE(PermissionGapText::text(PermissionGap::noSoundServer, false).contains(QStringLiteral("PipeWire or PulseAudio")));
    EXPECT_TRUE(PermissionGapText::text(PermissionGap::noXInput2, false).contains(QStringLiteral("XInput 2")));
    EXPECT_TRUE(PermissionGapText::text(PermissionGap::noXTest, true).contains(QStringLiteral("XTEST")));
    EXPECT_EQ(PermissionGapText::text(PermissionGap::notInInputGroup, true),
              QStringLiteral("В Wayland горячая клавиша читает клавиатуру из /dev/input. Добавьте себя в группу input, затем выйдите "
                             "из системы и войдите снова:"));
}

TEST_F(PermissionsPageTest, PicturesGrantedAndWithTheInputGroupCardInEnglishAndRussian) {
    for (const bool russian : {false, true}) {
        const QString lang = russian ? QStringLiteral("ru") : QStringLiteral("en");
        // The badge and button texts are compared before each picture, so a picture is not saved
        // in the wrong language without a failing check.
        PermissionsStep* page = openOn({"", PermissionStatus::granted, PermissionGap::none, PermissionStatus::granted, PermissionGap::none}, russian);
        EXPECT_EQ(badge(page->microphoneCard()), russian ? QStringLiteral("Готово") : QStringLiteral("Ready"));
        picture(QStringLiteral("permissions-granted-") + lang);
        // Reopens the page on another row, so page has to be assigned again; the granted page it
        // pointed to is gone.
        page = openOn({"", PermissionStatus::notDetermined, PermissionGap::soundServerSilent, PermissionStatus::denied,
                       PermissionGap::notInInputGroup},
                      russian);
        EXPECT_EQ(button(page->accessibilityCard()), russian ? QStringLiteral("Проверить снова") : QStringLiteral("Check again"));
        EXPECT_EQ(page->accessibilityCard()->gapView()->copyButton()->label(),
                  russian ? QStringLiteral("Копировать") : QStringLiteral("Copy"));
        picture(QStringLiteral("permissions-input-group-") + lang);
    }
}

TEST_F(PermissionsPageTest, TheRoadsLineSaysWhichPasteAndHotkeyServeInEnglishAndRussian) {
    // One instance serves the whole process, so what is set here outlasts the page and the test.
    // The test starts from unknown for both roads and puts them back at its end.
    InputRoads& roads = InputRoads::instance();
    PermissionsStep* page = openOn({"", PermissionStatus::granted, PermissionGap::none, PermissionStatus::granted, PermissionGap::none});
    // Found by object name, since the label is looked up from outside the page. A wrong name gives
    // null, which the assertion catches before the label is used.
    auto* line = page->findChild<QLabel*>(QStringLiteral("permissions-roads"));
    ASSERT_NE(line, nullptr);
    // Nothing chosen yet: no line.
    EXPECT_TRUE(line->isHidden());
    // The line has to follow the setters directly: no poll is run and no clock is moved between
    // these calls and the checks.
    roads.setPaste(InputRoads::Paste::portalPending);
    roads.setHotkey(InputRoads::Hotkey::portal);
    EXPECT_FALSE(line->isHidden());
    // The paste text comes first and the hotkey text second, on a line of its own.
    EXPECT_EQ(line->text(), InputRoads::pasteText(InputRoads::Paste::portalPending, false) + u'\n' +
                                InputRoads::hotkeyText(InputRoads::Hotkey::portal, false));
    // The consent answered: the line follows at once.
    roads.setPaste(InputRoads::Paste::portal);
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Paste: the desktop portal's remote keyboard.")));
    // These pages open when the roads are already chosen, so they show that a new page reads the
    // current state and does not depend on a later change.
    for (const bool russian : {false, true}) {
        page = openOn({"", PermissionStatus::granted, PermissionGap::none, PermissionStatus::granted, PermissionGap::none}, russian);
        line = page->findChild<QLabel*>(QStringLiteral("permissions-roads"));
        EXPECT_EQ(line->text(), roads.text(russian));
        picture(QStringLiteral("permissions-portal-roads-") + (russian ? QStringLiteral("ru") : QStringLiteral("en")));
    }
    // The page still open is the Russian one from the last round of the loop. That is why the
    // clipboard is looked for in Russian, while the command reads the same in both languages.
    roads.setPaste(InputRoads::Paste::clipboardOnly);
    roads.setHotkey(InputRoads::Hotkey::toggleCommand);
    EXPECT_TRUE(line->text().contains(QStringLiteral("varnel --toggle-recording")));
    EXPECT_TRUE(line->text().contains(QStringLiteral("буфер обмена")));
    // Puts the shared instance back to nothing chosen, so that pages opened by later tests in the
    // same process start without the line.
    roads.setPaste(InputRoads::Paste::unknown);
    roads.setHotkey(InputRoads::Hotkey::unknown);
}

}  // namespace
