// The shell's window channel as App calls it: argument checks and their
// messages, NO_WINDOW once App's window is gone, posted answers in call
// order, the paste request, the mode icon, the window hints and the pill's
// buttons.
#include "MainWindowShell.h"
#include "PermissionsHandler.h"
#include "ShellTestSupport.h"
#include "WindowChannelDispatcher.h"
#include "core/Async.h"
#include "platform/MethodChannel.h"
#include "platform/MissingPluginException.h"
#include "platform/PlatformException.h"
#include "screens/MainWindow.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The shell with its window channel open, called through a MethodChannel as App would. The display
// name leads nowhere, so no target is captured and the tests need no desktop of their own for
// tracking.
struct WindowChannelTest : ::testing::Test {
    LogCapture log;
    // Set when the shell makes its pill. A null here is how tests prove that a call did not create
    // one.
    RecordingPanel* panel = nullptr;
    // Shared with the shell, so a test can read the requests and change the outcome between calls.
    std::shared_ptr<RecordingPaste> paste = std::make_shared<RecordingPaste>();
    std::unique_ptr<MainWindowShell> shell;
    // Owned by the fixture. A test that deletes it early must set it to null, or TearDown would
    // delete it a second time.
    MainWindow* window = new MainWindow;
    MethodChannel channel{kWindowChannel};
    QStringList setupLines;

    void SetUp() override {
        MainWindowShell::Options options;
        options.tracker.displayName = QStringLiteral(":9999");  // no X server there
        options.paste = paste;
        options.makePanel = [this] {
            auto p = std::make_unique<RecordingPanel>();
            panel = p.get();
            return p;
        };
        shell = std::make_unique<MainWindowShell>(options);
        PermissionsHandler permissions;
        shell->openChannels(permissions);
        shell->attachWindow(window);
        // The lines of the set-up are put aside for the one test that checks them, so the others
        // start with an empty log and can compare it whole.
        setupLines = log.lines;
        log.clear();
    }
    void TearDown() override {
        // Handlers are registered by channel name through a static call, not in this fixture, so
        // they are taken out here before the next test registers its own.
        MethodChannel::setPlatformHandler(kWindowChannel, nullptr);
        MethodChannel::setPlatformHandler(QStringLiteral("com.varnel.app/permissions"), nullptr);
        // A test's handler may hold references to its local variables, which are gone by now.
        channel.setMethodCallHandler(nullptr);
        delete window;
    }
    QVariant call(const QString& method, const QVariant& args = QVariant()) {
        // Waits at most 5 seconds for the answer. An error answer comes out as an exception, which
        // failure() and EXPECT_THROW build on.
        return awaitFuture(channel.invokeMethod(method, args), 5000);
    }
    // The error code and message of a call that must fail.
    std::pair<QString, QString> failure(const QString& method, const QVariant& args = QVariant()) {
        try {
            call(method, args);
        } catch (const PlatformException& e) {
            return {e.code(), e.errorMessage()};
        }
        // The call succeeded after all: the empty code differs from the one the test expects, so
        // its comparison fails.
        return {};
    }
    // Lines with the [overlay-linux] tag of the window hints are not among these and are checked
    // separately.
    QStringList channelLines() const { return log.matching(QStringLiteral("[overlay-channel]")); }
};

TEST_F(WindowChannelTest, TheChannelsAreNamedByTheApplicationId) {
    // The whole list is compared, so this also fixes the order, window channel before permissions,
    // and that attaching the window logs nothing.
    EXPECT_EQ(setupLines, (QStringList{QStringLiteral("[linux] Platform channel инициализирован: com.varnel.app/window"),
                                       QStringLiteral("[permissions] Platform channel инициализирован: com.varnel.app/permissions")}));
    EXPECT_TRUE(MethodChannel::hasPlatformHandler(QStringLiteral("com.varnel.app/permissions")));
}

TEST_F(WindowChannelTest, ArgumentsOfTheWrongShapeGetTheirMessageAndChangeNothing) {
    // The pill has to exist first: without one, an empty list of calls would say nothing about the
    // rejected arguments.
    call(QStringLiteral("showRecordingOverlay"), QStringLiteral("dictation"));
    panel->calls.clear();
    log.clear();
    const QSize minimumBefore = window->minimumSize();
    struct Case {
        const char* method;
        QVariant args;
        const char* message;
    };
    // The type decides, not the value: 3.0 is refused as seconds although it is whole, and neither
    // 1 nor "true" passes for a Bool. One wrong item spoils a whole list of levels, and a size
    // needs both its sides as numbers.
    const Case cases[] = {
        {"finishRecordingAndPaste", QVariantMap{{"text", 5}}, "Ожидается String или {text}"},
        {"finishRecordingAndPaste", QVariantList{QStringLiteral("abc")}, "Ожидается String или {text}"},
        {"finishRecordingAndPaste", QVariant(), "Ожидается String или {text}"},
        {"replaceRecentPaste", QStringLiteral("new"), "Ожидается {newText}"},
        {"replaceRecentPaste", QVariantMap{{"newText", 1}}, "Ожидается {newText}"},
        {"updateOverlayTimer", 3.5, "Ожидается Int seconds"},
        {"updateOverlayTimer", 3.0, "Ожидается Int seconds"},
        {"updateOverlayTimer", QStringLiteral("3"), "Ожидается Int seconds"},
        {"updateOverlayWaveform", QVariantList{0.5, QStringLiteral("a")}, "Ожидается [Double] levels"},
        {"updateOverlayWaveform", 0.5, "Ожидается [Double] levels"},
        {"updateOverlayTranscript", QVariantList{1, 2}, "Ожидается map transcript preview"},
        {"setOverlayDecodesBehind", 1, "Ожидается Bool behind"},
        {"setOverlayDecodesBehind", QStringLiteral("true"), "Ожидается Bool behind"},
        {"setWindowTypeHint", 1, "Ожидается String hint"},
        {"setDecorated", QStringLiteral("true"), "Ожидается Bool"},
        {"setDecorated", 1, "Ожидается Bool"},
        {"setMinimumSize", QVariantMap{{"width", QStringLiteral("800")}, {"height", 600}}, "Ожидается {width, height}"},
        {"setMinimumSize", QVariantMap{{"width", 800}}, "Ожидается {width, height}"},
    };
    for (const Case& c : cases) {
        const auto [code, message] = failure(QString::fromLatin1(c.method), c.args);
        EXPECT_EQ(code, QStringLiteral("BAD_ARGS")) << c.method;
        EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.method;
    }
    // Only updateOverlayTranscript says so in the log; nothing reached the pill or the paste.
    EXPECT_EQ(channelLines(), QStringList{QStringLiteral("[overlay-channel] updateOverlayTranscript: BAD_ARGS not a map")});
    EXPECT_TRUE(log.matching(QStringLiteral("[overlay-linux]")).isEmpty());
    EXPECT_TRUE(panel->calls.isEmpty()) << panel->calls.join(u',').toStdString();
    EXPECT_TRUE(paste->requests.empty());
    EXPECT_TRUE(paste->replacements.isEmpty());
    // A size with only a width, or with a text for a width, must not be applied in part.
    EXPECT_EQ(window->minimumSize(), minimumBefore);
}

TEST_F(WindowChannelTest, AnIntegerPassesWhereADoubleIsExpected) {
    call(QStringLiteral("showRecordingOverlay"), QStringLiteral("dictation"));
    // The reverse of the check on seconds: whole numbers widen to double, so 1, 0.25, 0 arrive as
    // 1.0, 0.25, 0.0, while 3.0 is not accepted as an integer.
    EXPECT_TRUE(call(QStringLiteral("updateOverlayWaveform"), QVariantList{1, 0.25, 0}).isNull());
    EXPECT_EQ(panel->levels, (QList<double>{1.0, 0.25, 0.0}));
    call(QStringLiteral("setMinimumSize"), QVariantMap{{"width", 900}, {"height", 600.4}});
    // 600.4 becomes 600, because the window's size is in whole pixels.
    EXPECT_EQ(window->minimumSize(), QSize(900, 600));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-linux] Minimum size → 900x600")));
    call(QStringLiteral("updateOverlayTimer"), 7);
    EXPECT_TRUE(panel->calls.contains(QStringLiteral("timer:7")));
}

TEST_F(WindowChannelTest, EveryNameIsAnsweredNoWindowOnceTheWindowIsGone) {
    // The shell must notice by itself that its window was deleted; nothing tells it here.
    delete window;
    window = nullptr;
    // Real names, one in the wrong case and one that does not exist. All get the same answer, so
    // the window is checked before the name is looked up.
    const char* names[] = {"showRecordingOverlay", "hideRecordingOverlay", "finishRecordingAndPaste",
                           "replaceRecentPaste", "showOverlayProcessing", "setOverlayDecodesBehind", "updateOverlayTimer",
                           "updateOverlayWaveform", "setOverlayModeIcon", "updateOverlayTranscript",
                           "setWindowTypeHint", "setDecorated", "setMinimumSize",
                           "checkAccessibilityPermission", "openAccessibilitySettings", "ShowRecordingOverlay",
                           "noSuchMethod"};
    for (const char* name : names) {
        // "abc" is a wrong argument for several of these names, yet the answer is NO_WINDOW and
        // not BAD_ARGS: the window comes before the arguments too.
        const auto [code, message] = failure(QString::fromLatin1(name), QStringLiteral("abc"));
        EXPECT_EQ(code, QStringLiteral("NO_WINDOW")) << name;
        EXPECT_EQ(message, QStringLiteral("Window не доступен")) << name;
    }
    EXPECT_TRUE(channelLines().isEmpty());
}

TEST_F(WindowChannelTest, ANameThatDiffersInCaseIsNotImplementedAndNotLogged) {
    for (const char* name : {"ShowRecordingOverlay", "checkaccessibilitypermission", "requestGracefulQuit"}) {
        // With the window present an unknown name ends in MissingPluginException, so App can tell
        // a method that does not exist from one that failed. Names are compared with their case.
        EXPECT_THROW(call(QString::fromLatin1(name), QStringLiteral("dictation")), MissingPluginException) << name;
    }
    EXPECT_TRUE(log.lines.isEmpty()) << log.text().toStdString();
    EXPECT_EQ(panel, nullptr);
}

TEST_F(WindowChannelTest, FinishRecordingAndPasteBuildsThePasteRequest) {
    // The arguments, the request they must turn into, and the start of the log line. The line is
    // searched as a part of the log, so a row may stop after the method when the rest is of no
    // interest to it.
    struct Case {
        QVariant args;
        PasteRequest request;
        const char* line;
    };
    // One visible character made of three code points, five UTF-16 units; the log must count it as
    // 1.
    const QString woman = QStringLiteral("👩‍💻");
    // A letter and a combining accent: two code units, again counted as 1.
    const QString combining = QStringLiteral("e\u0301");
    // A value of the wrong type falls back to its default and does not fail the call: a delay of
    // "250" or 1.5 gives 0, method 3 gives clipboard_ctrl_v, appendSpace "yes" adds nothing. A
    // real true adds the space before the count, so "abc" is logged as 4 characters.
    const Case cases[] = {
        {QStringLiteral("abc"), PasteRequest{QStringLiteral("abc")},
         "3 символов, method=clipboard_ctrl_v, submit=none, delayMs=0"},
        {QVariantMap{{"text", QStringLiteral("abc")}, {"appendSpace", true}, {"pasteDelayMs", QStringLiteral("250")}},
         PasteRequest{QStringLiteral("abc ")}, "4 символов, method=clipboard_ctrl_v, submit=none, delayMs=0"},
        {QVariantMap{{"text", QStringLiteral("hi")},
                     {"method", QStringLiteral("direct")},
                     {"clipboardHandling", QStringLiteral("keep_in_clipboard")},
                     {"autoSubmit", QStringLiteral("ctrl_enter")},
                     {"appendSpace", QStringLiteral("yes")},
                     {"pasteDelayMs", 120},
                     {"typeDelayMs", 40}},
         PasteRequest{QStringLiteral("hi"), QStringLiteral("direct"), QStringLiteral("keep_in_clipboard"),
                      QStringLiteral("ctrl_enter"), 120, 40},
         "2 символов, method=direct, submit=ctrl_enter, delayMs=120"},
        // No typing speed, or a malformed one, types at once.
        {QVariantMap{{"text", QStringLiteral("hi")}, {"method", QStringLiteral("direct")}},
         PasteRequest{QStringLiteral("hi"), QStringLiteral("direct")}, "2 символов, method=direct"},
        {QVariantMap{{"text", QStringLiteral("hi")}, {"typeDelayMs", -15}}, PasteRequest{QStringLiteral("hi")},
         "2 символов, method=clipboard_ctrl_v"},
        {QVariantMap{{"text", QStringLiteral("hi")}, {"typeDelayMs", QStringLiteral("40")}}, PasteRequest{QStringLiteral("hi")},
         "2 символов, method=clipboard_ctrl_v"},
        {QVariantMap{{"text", QStringLiteral("x")}, {"method", 3}, {"pasteDelayMs", 1.5}}, PasteRequest{QStringLiteral("x")},
         "1 символов, method=clipboard_ctrl_v, submit=none, delayMs=0"},
        {woman, PasteRequest{woman}, "1 символов, method=clipboard_ctrl_v"},
        // Rows that extend the terminal table; keys compare in lower case, a
        // value that is no text is left out.
        {QVariantMap{{"text", QStringLiteral("x")},
                     {"methodsByClass", QVariantMap{{"Foot", QStringLiteral("ctrl_shift_v")}, {"odd", 3}}}},
         [] {
             PasteRequest r{QStringLiteral("x")};
             // Only the row for "Foot" survives, under its lower-case key; "odd" carries a number
             // and is dropped.
             r.methodsByClass.insert(QStringLiteral("foot"), QStringLiteral("ctrl_shift_v"));
             return r;
         }(),
         "1 символов, method=clipboard_ctrl_v"},
        {combining, PasteRequest{combining}, "1 символов, method=clipboard_ctrl_v"},
    };
    for (const Case& c : cases) {
        // Both are emptied for each row, or a line or request of an earlier row could satisfy this
        // one.
        log.clear();
        paste->requests.clear();
        // The answer is the paste's outcome, once it is known.
        EXPECT_EQ(call(QStringLiteral("finishRecordingAndPaste"), c.args), QVariant(QStringLiteral("pasted")));
        ASSERT_EQ(paste->requests.size(), 1u);
        EXPECT_EQ(paste->requests.front(), c.request) << paste->requests.front().text.toStdString();
        EXPECT_TRUE(log.has(QStringLiteral("[overlay-channel] finishRecordingAndPaste: ") + QString::fromUtf8(c.line)))
            << log.text().toStdString();
    }
    // The answer is the bool that the paste passes to its callback, which RecordingPaste sets to
    // true.
    EXPECT_EQ(call(QStringLiteral("replaceRecentPaste"), QVariantMap{{"newText", QStringLiteral("neu")}}), QVariant(true));
    EXPECT_EQ(paste->replacements, QStringList{QStringLiteral("neu")});
    // The other outcome has a name of its own on the channel, so App can tell a text that was
    // pasted from one left on the clipboard.
    paste->outcome = PasteOutcome::onClipboard;
    EXPECT_EQ(call(QStringLiteral("finishRecordingAndPaste"), QStringLiteral("x")), QVariant(QStringLiteral("on_clipboard")));
}

// Sends twenty calls without waiting in between and checks two orders: that of the answers and
// that in which the pill was told.
TEST_F(WindowChannelTest, PostedCallsAreAnsweredInCallOrderAfterTheDispatcherReturns) {
    call(QStringLiteral("showRecordingOverlay"), QStringLiteral("dictation"));
    panel->calls.clear();
    QStringList answered;
    QList<QFuture<QVariant>> futures;
    for (int i = 0; i < 20; ++i) {
        // Two methods take turns, so a method that overtook the other would show. The expected
        // calls run processing, timer:1, processing, timer:3 and so on; the number sent to
        // showOverlayProcessing is ignored.
        const QString method = i % 2 ? QStringLiteral("updateOverlayTimer") : QStringLiteral("showOverlayProcessing");
        // The application object as context makes the continuation run in the main thread, where
        // the list lives.
        futures << channel.invokeMethod(method, i).then(QCoreApplication::instance(), [&answered, i](const QVariant& v) {
            answered << QString::number(i);
            return v;
        });
    }
    // Every answer must be in before the lists are compared, and before the local list that the
    // continuations write to goes away.
    for (auto& f : futures) awaitFuture(f, 5000);
    QStringList expected, expectedCalls;
    for (int i = 0; i < 20; ++i) {
        expected << QString::number(i);
        expectedCalls << (i % 2 ? QStringLiteral("timer:") + QString::number(i) : QStringLiteral("processing"));
    }
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(panel->calls, expectedCalls);
}

// Decodes behind real time and caught up again reach the pill in order, each
// with its line; before the first show there is no pill to tell.
TEST_F(WindowChannelTest, DecodesBehindAndCaughtUpReachThePill) {
    // Without a pill the call still succeeds with a null answer and creates none.
    EXPECT_TRUE(call(QStringLiteral("setOverlayDecodesBehind"), true).isNull());
    EXPECT_EQ(panel, nullptr);
    call(QStringLiteral("showRecordingOverlay"), QStringLiteral("dictation"));
    log.clear();
    EXPECT_TRUE(call(QStringLiteral("setOverlayDecodesBehind"), true).isNull());
    EXPECT_TRUE(call(QStringLiteral("setOverlayDecodesBehind"), false).isNull());
    ASSERT_NE(panel, nullptr);
    // Only the last two entries are compared, since the show has put its own in front of them.
    EXPECT_EQ(panel->calls.mid(panel->calls.size() - 2), (QStringList{QStringLiteral("behind:1"), QStringLiteral("behind:0")}));
    EXPECT_EQ(channelLines(), (QStringList{QStringLiteral("[overlay-channel] setOverlayDecodesBehind: true"),
                                           QStringLiteral("[overlay-channel] setOverlayDecodesBehind: false")}));
}

TEST_F(WindowChannelTest, TheModeIconIsShownOrClearedByItsBytes) {
    call(QStringLiteral("showRecordingOverlay"), QStringLiteral("dictation"));
    // Four bytes a pixel: 40 * 40 * 4 = 6400, the size the shell checks the data against.
    QByteArray rgba(40 * 40 * 4, '\0');
    for (int i = 0; i < rgba.size(); i += 4) {
        rgba[i] = char(0x80), rgba[i + 3] = char(0x80);  // half-transparent red, premultiplied
    }
    call(QStringLiteral("setOverlayModeIcon"), QVariantMap{{"rgba", rgba}, {"width", 40}, {"height", 40}});
    ASSERT_EQ(panel->icons.size(), 1u);
    const QImage icon = panel->icons.back();
    EXPECT_EQ(icon.size(), QSize(40, 40));
    EXPECT_EQ(icon.format(), QImage::Format_RGBA8888_Premultiplied);
    // In premultiplied form red 0x80 at alpha 0x80 is full red at half opacity, so converting to
    // plain ARGB must give 0xff. A pill that took the bytes for plain RGBA would show a darker
    // red.
    EXPECT_EQ(icon.convertToFormat(QImage::Format_ARGB32).pixel(5, 5), qRgba(0xff, 0, 0, 0x80));

    // One byte short of 6400. The call is answered normally, but the pill gets a null image, which
    // clears the icon, and the log names both sizes.
    call(QStringLiteral("setOverlayModeIcon"), QVariantMap{{"rgba", rgba.left(6399)}, {"width", 40}, {"height", 40}});
    ASSERT_EQ(panel->icons.size(), 2u);
    EXPECT_TRUE(panel->icons.back().isNull());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] setOverlayModeIcon: размер данных не совпадает (6399 != 6400)")));

    log.clear();
    // Nothing at all, a width that is a double, text in place of bytes, and an empty picture. Each
    // clears the icon without a line, unlike data of the wrong length.
    const QVariant others[] = {QVariant(), QVariantMap{{"rgba", rgba}, {"width", 40.0}, {"height", 40}},
                               QVariantMap{{"rgba", QStringLiteral("x")}, {"width", 1}, {"height", 1}},
                               QVariantMap{{"rgba", QByteArray()}, {"width", 0}, {"height", 0}}};
    for (const QVariant& v : others) EXPECT_TRUE(call(QStringLiteral("setOverlayModeIcon"), v).isNull());
    // Two from before and one null image for each of the four calls: the pill is told every time.
    ASSERT_EQ(panel->icons.size(), 6u);
    for (size_t i = 2; i < 6; ++i) EXPECT_TRUE(panel->icons[i].isNull()) << i;
    EXPECT_TRUE(log.lines.isEmpty()) << log.text().toStdString();
}

TEST_F(WindowChannelTest, TheTranscriptUpdateReadsItsSixValuesAndCountsCharacters) {
    call(QStringLiteral("showRecordingOverlay"), QStringLiteral("dictation"));
    call(QStringLiteral("updateOverlayTranscript"),
         QVariantMap{{"visible", true},
                     {"committedText", QStringLiteral("Привет 👩‍💻")},
                     {"hypothesisText", QStringLiteral("e\u0301")},
                     {"revision", 12},
                     {"isStable", QStringLiteral("yes")},
                     {"lineBucket", 2},
                     {"text", QStringLiteral("ignored")}});
    // Lengths are in visible characters: six letters, a space and one emoji make 8, and the
    // accented letter makes 1. The text "yes" is not a Bool, so stable is 0.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] updateOverlayTranscript: visible=1 revision=12 stable=0 "
                                           "bucket=2 committedLen=8 hypothesisLen=1")))
        << log.text().toStdString();
    ASSERT_EQ(panel->transcripts.size(), 1u);
    const TranscriptPreviewUpdate expected{true, QStringLiteral("Привет 👩‍💻"), QStringLiteral("e\u0301"), 12, false, 2};
    EXPECT_EQ(panel->transcripts.front(), expected);
    // A revision that is not an integer and five missing values: each takes its default, and the
    // pill still gets an update.
    call(QStringLiteral("updateOverlayTranscript"), QVariantMap{{"revision", 1.5}});
    EXPECT_EQ(panel->transcripts.back(), TranscriptPreviewUpdate{});
}

// Only a show creates the pill. The other calls may arrive earlier and must then succeed without
// effect, so App need not keep track of whether there is a pill.
TEST_F(WindowChannelTest, PanelMethodsBeforeTheFirstShowAnswerNullAndCreateNothing) {
    for (const char* name : {"showOverlayProcessing", "hideRecordingOverlay"}) {
        EXPECT_TRUE(call(QString::fromLatin1(name)).isNull()) << name;
    }
    EXPECT_TRUE(call(QStringLiteral("updateOverlayTimer"), 3).isNull());
    EXPECT_TRUE(call(QStringLiteral("setOverlayModeIcon")).isNull());
    EXPECT_EQ(panel, nullptr);
    EXPECT_EQ(shell->overlayPanel(), nullptr);
}

TEST_F(WindowChannelTest, WindowTypeHintsDecorationAndMinimumSize) {
    // The window must be visible at the start: Qt hides a widget when its window flags change, so
    // the checks below prove that the shell shows it again.
    window->show();
    struct Case {
        const char* hint;
        bool onTop;
        bool allDesktops;
        const char* line;
    };
    // The rows depend on their order, as each starts from the state the last one left. An unknown
    // hint drops the window to the normal level but leaves the desktops alone: after "utility"
    // they stay on, after "normal" they stay off.
    const Case cases[] = {
        {"utility", true, true, "[overlay-linux] Window level → floating (hint=utility)"},
        {"weird", false, true, "[overlay-linux] Неизвестный hint: weird, fallback → normal"},  // desktops kept
        {"dock", true, true, "[overlay-linux] Window level → floating (hint=dock)"},
        {"normal", false, false, "[overlay-linux] Window level → normal"},
        {"weird", false, false, "[overlay-linux] Неизвестный hint: weird, fallback → normal"},
    };
    for (const Case& c : cases) {
        call(QStringLiteral("setWindowTypeHint"), QString::fromLatin1(c.hint));
        EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.onTop) << c.hint;
        EXPECT_EQ(shell->onAllDesktops(), c.allDesktops) << c.hint;
        // The hint's own line must be the last one, so nothing may be logged after it.
        EXPECT_EQ(log.lines.last(), QString::fromUtf8(c.line));
        EXPECT_TRUE(window->isVisible()) << c.hint;
    }
    call(QStringLiteral("setDecorated"), false);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(log.lines.last(), QStringLiteral("[overlay-linux] Window decorated → false"));
    call(QStringLiteral("setDecorated"), true);
    // Decoration goes through the same window flags as the level, hence the second check that the
    // window is still visible.
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(log.lines.last(), QStringLiteral("[overlay-linux] Window decorated → true"));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowChannelTest, ShowMinimisesAVisibleWindowAndHideBringsItBack) {
    window->show();
    call(QStringLiteral("showRecordingOverlay"), QStringLiteral("dictation"));
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(panel->calls, QStringList{QStringLiteral("show:dictation")});
    // The order matters: the target is captured while the main window is still in place, then the
    // window is minimised, and only then is the pill made.
    EXPECT_EQ(channelLines(), (QStringList{QStringLiteral("[overlay-channel] showRecordingOverlay: mode=dictation"),
                                           QStringLiteral("[overlay-channel] Захвачено приложение: nil (nil)"),
                                           QStringLiteral("[overlay-channel] Главное окно свёрнуто (miniaturize)"),
                                           QStringLiteral("[overlay-channel] Создаю RecordingOverlayPanel (lazy-init)")}));
    // Tracking is on from show to hide even though there is no display and no target was captured.
    EXPECT_TRUE(shell->isTracking());
    call(QStringLiteral("hideRecordingOverlay"));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(shell->isTracking());
    EXPECT_EQ(panel->calls.last(), QStringLiteral("hide"));
    EXPECT_EQ(channelLines().last(), QStringLiteral("[overlay-channel] Главное окно восстановлено (deminiaturize)"));

    // A window hidden to the tray is neither minimised nor brought back.
    window->hide();
    log.clear();
    call(QStringLiteral("showRecordingOverlay"), 42);  // not a String: an empty label
    EXPECT_EQ(panel->calls.last(), QStringLiteral("show:"));
    // The word is also part of "deminiaturize", so this one check covers both lines.
    EXPECT_FALSE(log.has(QStringLiteral("miniaturize")));
    // The second show uses the pill made by the first.
    EXPECT_FALSE(log.has(QStringLiteral("lazy-init")));
    call(QStringLiteral("hideRecordingOverlay"));
    // Hide brings back only a window that the show had minimised; one in the tray stays there.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowChannelTest, ThePillsButtonsGoToAppWhileTheWindowExists) {
    QStringList received;
    channel.setMethodCallHandler([&received](const QString& method, const QVariant& args) {
        // An argument would add to the text, so the comparison below also proves that the buttons
        // send none.
        received << method + (args.isNull() ? QString() : QStringLiteral(" with an argument"));
        return readyFuture(QVariant());
    });
    call(QStringLiteral("showRecordingOverlay"), QStringLiteral("dictation"));
    // The test calls the callbacks that the shell has put on the pill, as a press of its buttons
    // would.
    panel->onStop();
    panel->onCancel();
    // The calls reach App's handler through the event loop, so they are waited for.
    ASSERT_TRUE(QTest::qWaitFor([&received] { return received.size() == 2; }, 5000));
    EXPECT_EQ(received, (QStringList{QStringLiteral("onOverlayStop"), QStringLiteral("onOverlayCancel")}));
    EXPECT_TRUE(log.has(QStringLiteral("[overlay-channel] Stop нажат → onOverlayStop в App")));

    // The shell owns the pill, so it outlives the window and its buttons can still be pressed.
    delete window;
    window = nullptr;
    panel->onStop();
    // Time for a stray call to arrive; the number received must stay at the two from before.
    QTest::qWait(50);
    EXPECT_EQ(received.size(), 2);
    EXPECT_EQ(log.count(QStringLiteral("[overlay-channel] Stop нажат")), 2);  // the line is still written
}

TEST_F(WindowChannelTest, AccessibilitySettingsHaveNoPane) {
    // The call is answered with false and is not an error, so App can tell that nothing was
    // opened.
    EXPECT_EQ(call(QStringLiteral("openAccessibilitySettings")), QVariant(false));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[autopaste] openAccessibilitySettings → opened=false")));
    EXPECT_EQ(call(QStringLiteral("checkAccessibilityPermission")), QVariant(false));  // no display
    EXPECT_TRUE(log.hasLine(QStringLiteral("[autopaste] checkAccessibilityPermission → trusted=false")));
}

}  // namespace
