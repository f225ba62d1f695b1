// The permission help cards in a real window: over fake hotkey and paste
// ports with a manual engine clock (the 2 s poll), and the hotkey card over
// the real LinuxHotkey (libfalcon of the build tree) in this X11 session
// and in a Wayland session without a readable keyboard; pictures of both
// cards in English and Russian.
#include "OnboardingFixture.h"
#include "platform/HotkeyPort.h"
#include "platform/PastePort.h"
#include "platform/linux/LinuxHotkey.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "screens/home/FlatTextButton.h"
#include "screens/onboarding/AccessibilityPermissionCard.h"
#include "screens/onboarding/HotkeyPermissionCard.h"
#include "screens/onboarding/PermissionActionButton.h"
#include "screens/onboarding/PermissionGapView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>

using namespace varnel;
using namespace varnel::test;
using namespace std::chrono_literals;

namespace {

// Answers the status it is given; the prompt can be held until released.
class FakeHotkeyPort : public HotkeyPort {
public:
    // Read anew at every check, so a test changes what the card learns at its next poll simply by
    // assigning to it.
    HotkeyPermissionStatus status = HotkeyPermissionStatus::denied;
    int checks = 0;
    int prompts = 0;
    int settingsOpened = 0;
    // While empty, a prompt is answered with false at once. When set, every prompt gets the future
    // of this one promise, and the request stays open until the test adds a result and finishes
    // it.
    std::shared_ptr<QPromise<bool>> heldPrompt;

    QString implementationName() const override { return QStringLiteral("FakeHotkeyPort"); }
    bool isSupported() const override { return true; }
    QFuture<void> initialize() override { return readyFuture(); }
    QFuture<bool> registerHotkey(const QString&, Handler, Handler) override { return readyFuture(true); }
    QFuture<void> unregister() override { return readyFuture(); }
    std::optional<QString> lastError() const override { return std::nullopt; }
    QFuture<HotkeyPermissionStatus> checkPermissionStatus() override {
        ++checks;
        return readyFuture(status);
    }
    QFuture<bool> requestSystemPrompt() override {
        ++prompts;
        if (heldPrompt) return heldPrompt->future();
        // The answer false is what sends the card on to openPermissionSettings().
        return readyFuture(false);
    }
    QFuture<bool> openPermissionSettings() override {
        ++settingsOpened;
        // The opener reports failure too, and the card is still expected to start polling
        // afterwards.
        return readyFuture(false);
    }
    void dispose() override {}
};

// Works like the hotkey fake, with the status read at each check and the calls counted, but it has
// no prompt to hold: its only way to ask for the permission is the settings opener.
class FakePastePort : public PastePort {
public:
    PastePermissionStatus status = PastePermissionStatus::denied;
    int checks = 0;
    int settingsOpened = 0;
    QFuture<bool> paste(const QString&, const QVariantMap&) override { return readyFuture(true); }
    PasteCapabilities capabilities() const override { return {}; }
    QFuture<PastePermissionStatus> checkAccessibilityPermission() override {
        ++checks;
        return readyFuture(status);
    }
    QFuture<bool> openAccessibilitySettings() override {
        ++settingsOpened;
        return readyFuture(false);
    }
};

// Holds both cards in one window over the two fakes. The polls run on the engine clock, which
// moves only when a test advances it, so the number of polls is exact.
class PermissionHelpCards : public OnboardingFixture {
protected:
    // A dark window holding the cards, in the given language.
    void openCards(bool russian = false) {
        // Assigning a new window destroys the previous one together with its cards. Pointers a
        // test took from the old cards are invalid after this, and the two card members are set
        // again below.
        cardsWindow = std::make_unique<QWidget>();
        QPalette dark = cardsWindow->palette();
        dark.setColor(QPalette::Window, QColor(0x0B, 0x0B, 0x0E));
        cardsWindow->setPalette(dark);
        cardsWindow->setAutoFillBackground(true);
        // The locale is set before the cards are created. Child widgets without a locale of their
        // own take it from their parent, which is how the language reaches the cards.
        cardsWindow->setLocale(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates));
        auto* column = new QVBoxLayout(cardsWindow.get());
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        // The callback only counts, so a test can tell one grant from two. The paste card below is
        // given no such callback.
        hotkeyCard = new HotkeyPermissionCard(hotkeys, permissions, [this] { ++granted; }, engineClock, clock, cardsWindow.get());
        column->addWidget(hotkeyCard);
        pasteCard = new AccessibilityPermissionCard(paste, engineClock, clock, cardsWindow.get());
        column->addWidget(pasteCard);
        column->addStretch(1);
        cardsWindow->resize(640, 440);
        cardsWindow->show();
        // windowHandle() is null until the native window exists, so it is tested first. Waiting
        // for exposure matters because clicks and screen grabs need a window that is really on the
        // screen.
        ASSERT_TRUE(pumpUntil([&] { return cardsWindow->windowHandle() && cardsWindow->windowHandle()->isExposed(); }));
        settleFor(50);
    }
    // Goes forward one poll period of 2000 ms at a time and lets the events run in between, so
    // that the answer to one poll has reached the card before the next is due.
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) {
            engineClock->advance(2000ms);
            settleFor(5);
        }
    }
    void cardsPicture(const QString& name) {
        settleFor(150);
        const QString dir = screensArtifactsDir() + QStringLiteral("/onboarding");
        QDir().mkpath(dir);
        // Grabs from the screen and not from the widget, so the picture holds what was really
        // shown; hence the pause above for painting to settle.
        EXPECT_TRUE(cardsWindow->screen()->grabWindow(cardsWindow->winId()).toImage().save(dir + u'/' + name + QStringLiteral(".png")));
    }
    void TearDown() override {
        // The cards were given the fixture's clocks and permissions, so they are destroyed before
        // the base class takes its own parts down.
        cardsWindow.reset();
        OnboardingFixture::TearDown();
    }

    std::shared_ptr<FakeHotkeyPort> hotkeys = std::make_shared<FakeHotkeyPort>();
    std::shared_ptr<FakePastePort> paste = std::make_shared<FakePastePort>();
    std::unique_ptr<QWidget> cardsWindow;
    // Both card pointers are borrowed: the cards are children of cardsWindow and go when it does.
    HotkeyPermissionCard* hotkeyCard = nullptr;
    AccessibilityPermissionCard* pasteCard = nullptr;
    int granted = 0;
};

// The blocks share the two fakes, and their counters and the grant count run on from one block to
// the next. Later blocks therefore compare with a value noted beforehand instead of with a fixed
// number.
TEST_F(PermissionHelpCards, OverFakePorts) {
    // The card draws on two sources: the hotkey port's status decides whether it shows, and the
    // gap in the permissions fake decides which command it offers.
    permissions->accessibilityGap = PermissionGap::notInInputGroup;
    permissions->accessibility = PermissionStatus::denied;
    {
        SCOPED_TRACE("denied → card; Check again → the prompt, the opener, the poll");
        openCards();
        EXPECT_TRUE(hotkeyCard->isShown());
        EXPECT_TRUE(hotkeyCard->isVisible());
        EXPECT_EQ(hotkeyCard->title(), QStringLiteral("Hotkey isn't working"));
        EXPECT_EQ(hotkeyCard->gapView()->command(), QStringLiteral("sudo usermod -aG input $USER"));
        EXPECT_EQ(hotkeyCard->checkAgainButton()->label(), QStringLiteral("Check again"));
        EXPECT_FALSE(hotkeyCard->isPolling());
        ASSERT_EQ(click(hotkeyCard->checkAgainButton()), 0);
        // The click sets off a chain: the prompt answers false, the settings opener is called, and
        // only then does the poll begin. Once polling is seen, both counters can be checked.
        ASSERT_TRUE(pumpUntil([&] { return hotkeyCard->isPolling(); }));
        EXPECT_EQ(hotkeys->prompts, 1);
        EXPECT_EQ(hotkeys->settingsOpened, 1) << "the prompt answered false";
        EXPECT_FALSE(hotkeyCard->isRequesting());
        SCOPED_TRACE("granted after 10 s → gone at the next tick, the poll stops, on-granted once");
        // Five periods of 2 s make the 10 s; the status is still denied, so each of them polls and
        // the card stays.
        tick(5);
        EXPECT_TRUE(hotkeyCard->isShown());
        EXPECT_EQ(hotkeyCard->pollCount(), 5);
        hotkeys->status = HotkeyPermissionStatus::granted;
        // The sixth poll is the first to see the new status. It hides the card, stops the poll and
        // calls the callback.
        tick();
        EXPECT_FALSE(hotkeyCard->isShown());
        EXPECT_FALSE(hotkeyCard->isVisible());
        EXPECT_FALSE(hotkeyCard->isPolling());
        EXPECT_EQ(granted, 1);
        // Three more periods must leave this count unchanged, which shows that the timer has
        // stopped and not just that its answers are ignored.
        const int checks = hotkeys->checks;
        tick(3);
        EXPECT_EQ(hotkeys->checks, checks) << "no poll after the grant";
        EXPECT_EQ(granted, 1);
    }
    {
        SCOPED_TRACE("never granted → 45 polls, then none; activation → one refresh");
        hotkeys->status = HotkeyPermissionStatus::denied;
        openCards();
        // Calls the request directly and does not wait on its future; the block waits for polling
        // to begin instead.
        UncaughtErrors::detach(hotkeyCard->requestPermission());
        ASSERT_TRUE(pumpUntil([&] { return hotkeyCard->isPolling(); }));
        // Noted after polling has begun but before the clock moves, so the checks made on opening
        // are not counted among the 45.
        const int before = hotkeys->checks;
        // Fifty periods go beyond the limit on purpose: polls 1 to 45 run within 90 s, and the
        // last five periods must add none.
        tick(50);
        EXPECT_EQ(hotkeyCard->pollCount(), 45);
        EXPECT_EQ(hotkeys->checks - before, 45);
        EXPECT_FALSE(hotkeyCard->isPolling());
        const int refreshes = hotkeyCard->refreshCount();
        // Emits the signal by hand, so the window manager is not involved. The one refresh makes
        // one check, which takes the count from 45 to 46, and it works even though the poll has
        // already given up.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        settleFor(20);
        EXPECT_EQ(hotkeyCard->refreshCount(), refreshes + 1);
        EXPECT_EQ(hotkeys->checks - before, 46);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        settleFor(20);
        EXPECT_EQ(hotkeyCard->refreshCount(), refreshes + 1) << "only the return to the foreground re-checks";
    }
    {
        SCOPED_TRACE("a double tap → one request");
        // With the prompt held, the first request is still under way when the second call and the
        // click arrive. With the usual immediate answer there would be no overlap to test.
        hotkeys->heldPrompt = std::make_shared<QPromise<bool>>();
        hotkeys->heldPrompt->start();
        openCards();
        const int prompts = hotkeys->prompts;
        UncaughtErrors::detach(hotkeyCard->requestPermission());
        UncaughtErrors::detach(hotkeyCard->requestPermission());
        settleFor(20);
        EXPECT_EQ(hotkeys->prompts, prompts + 1);
        EXPECT_TRUE(hotkeyCard->isRequesting());
        // The click itself is delivered and returns 0; it is the disabled button that does nothing
        // with it.
        EXPECT_EQ(click(hotkeyCard->checkAgainButton()), 0);
        EXPECT_EQ(hotkeys->prompts, prompts + 1) << "the button is off while requesting";
        // This time the prompt answers true, and the card begins to poll after that answer as
        // well.
        hotkeys->heldPrompt->addResult(true);
        hotkeys->heldPrompt->finish();
        ASSERT_TRUE(pumpUntil([&] { return !hotkeyCard->isRequesting(); }));
        EXPECT_TRUE(hotkeyCard->isPolling());
        // Dropped so that prompts are answered at once again in the blocks that follow.
        hotkeys->heldPrompt.reset();
    }
    {
        SCOPED_TRACE("unknown → nothing");
        hotkeys->status = HotkeyPermissionStatus::unknown;
        openCards();
        EXPECT_FALSE(hotkeyCard->isShown());
        EXPECT_FALSE(hotkeyCard->isVisible());
        // The empty size hint matters as well as the hidden state: the card asks the layout for no
        // room.
        EXPECT_EQ(hotkeyCard->sizeHint(), QSize(0, 0));
    }
    {
        SCOPED_TRACE("waylandManualBindOnly → the card with the toggle-recording line");
        hotkeys->status = HotkeyPermissionStatus::waylandManualBindOnly;
        openCards();
        EXPECT_TRUE(hotkeyCard->isShown());
        EXPECT_TRUE(hotkeyCard->extraLine()->isVisible());
        EXPECT_TRUE(hotkeyCard->extraLine()->text().contains(QStringLiteral("varnel --toggle-recording")));
        EXPECT_TRUE(hotkeyCard->extraLine()->text().startsWith(QStringLiteral("Or bind a desktop shortcut to ")));
        cardsPicture(QStringLiteral("permission-help-cards-en"));
        // Opens a new window, so hotkeyCard and pasteCard now point to the Russian cards. The
        // hotkey status is unchanged, so the same line shows in the other language.
        openCards(true);
        EXPECT_TRUE(hotkeyCard->extraLine()->text().startsWith(QStringLiteral("Или назначьте в системе сочетание клавиш на команду")));
        EXPECT_EQ(pasteCard->title(), QStringLiteral("Текст не вставляется автоматически"));
        EXPECT_EQ(hotkeyCard->checkAgainButton()->label(), QStringLiteral("Проверить снова"));
        cardsPicture(QStringLiteral("permission-help-cards-ru"));
    }
    {
        SCOPED_TRACE("the paste card turning granted only disappears");
        // The hotkey is granted already, so its card stays hidden and the clicks and counts below
        // concern the paste card alone.
        hotkeys->status = HotkeyPermissionStatus::granted;
        paste->status = PastePermissionStatus::denied;
        openCards();
        EXPECT_TRUE(pasteCard->isShown());
        EXPECT_EQ(pasteCard->text(),
                  QStringLiteral("Text is pasted only into X11 windows; here it stays on the clipboard — paste it with Ctrl+V."));
        const int grantedBefore = granted;
        ASSERT_EQ(click(pasteCard->checkAgainButton()), 0);
        ASSERT_TRUE(pumpUntil([&] { return pasteCard->isPolling(); }));
        // There is no prompt step here: the button goes straight to the settings opener, and
        // polling follows although the opener answered false.
        EXPECT_EQ(paste->settingsOpened, 1);
        paste->status = PastePermissionStatus::granted;
        tick();
        EXPECT_FALSE(pasteCard->isShown());
        EXPECT_FALSE(pasteCard->isPolling());
        // The grant count may have been raised by earlier blocks, so it is compared with the value
        // noted above: a granted paste permission must not add to it.
        EXPECT_EQ(granted, grantedBefore);
    }
}

TEST_F(PermissionHelpCards, TheRealLinuxHotkeyInX11AndInWayland) {
    QTemporaryDir runtime;
    // An empty directory stands in for both input directories, so no keyboard is found there
    // whatever devices the test machine has.
    QTemporaryDir emptyInput;
    EnvGuard env;
    env.set("VARNEL_INPUT_DIR", emptyInput.path());
    env.set("VARNEL_SYSFS_INPUT_DIR", emptyInput.path());
    // This variable and WAYLAND_DISPLAY are removed so that values inherited from the caller's
    // session cannot influence the result; the session type is then set explicitly for each block.
    env.unset("VARNEL_HOTKEY_BACKEND");
    env.unset("WAYLAND_DISPLAY");
    env.set("XDG_SESSION_TYPE", QStringLiteral("x11"));
    auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                              RuntimePathResolver(runtime.path(), buildDir() + QStringLiteral("/assets/")));
    auto real = std::make_shared<LinuxHotkey>(loader);
    ASSERT_TRUE(real->isSupported()) << log.text().toStdString();
    // The fake is let go, since this test uses the real port. openCards() would pass on the now
    // empty pointer, so both windows below are built by hand.
    hotkeys.reset();
    permissions->accessibility = PermissionStatus::denied;
    permissions->accessibilityGap = PermissionGap::notInInputGroup;
    {
        SCOPED_TRACE("X11: no hotkey card");
        auto shown = std::shared_ptr<HotkeyPort>(real);
        cardsWindow = std::make_unique<QWidget>();
        auto* card = new HotkeyPermissionCard(shown, permissions, {}, engineClock, clock, cardsWindow.get());
        cardsWindow->show();
        // Waits for the status and not for the hidden card: the card is also hidden before the
        // first answer, so isShown() alone would prove nothing.
        ASSERT_TRUE(pumpUntil([&] { return card->status() == HotkeyPermissionStatus::granted; })) << log.text().toStdString();
        EXPECT_FALSE(card->isShown());
    }
    {
        SCOPED_TRACE("Wayland without a readable keyboard: the card with the command; Copy copies exactly it");
        // The same LinuxHotkey object is used again, so this relies on the session type being read
        // when the status is checked and not once at construction.
        env.set("XDG_SESSION_TYPE", QStringLiteral("wayland"));
        cardsWindow = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(cardsWindow.get());
        auto* card = new HotkeyPermissionCard(real, permissions, {}, engineClock, clock, cardsWindow.get());
        column->addWidget(card);
        cardsWindow->resize(640, 300);
        cardsWindow->show();
        ASSERT_TRUE(pumpUntil([&] { return card->isShown(); })) << log.text().toStdString();
        ASSERT_TRUE(pumpUntil([&] { return cardsWindow->windowHandle() && cardsWindow->windowHandle()->isExposed(); }));
        settleFor(50);
        EXPECT_EQ(card->status(), HotkeyPermissionStatus::waylandManualBindOnly);
        EXPECT_EQ(card->gapView()->command(), QStringLiteral("sudo usermod -aG input $USER"));
        // Puts a known text on the clipboard first, so that a command left there by an earlier
        // test cannot make the wait below succeed.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        ASSERT_EQ(click(card->gapView()->copyButton()), 0);
        ASSERT_TRUE(pumpUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("sudo usermod -aG input $USER"); }));
    }
}

}  // namespace
