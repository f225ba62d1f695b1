// The Wayland paste on a real compositor: a headless sway with a Russian
// keyboard layout, the fixture's target as a native Wayland client, the
// virtual keyboard and data control of this process, wl-copy and wl-paste
// as the user's other clipboard programs.
#include "DesktopTarget.h"
#include "MainLoopScheduler.h"
#include "PasteEngine.h"
#include "RecentPasteReplacer.h"
#include "WaylandCompositor.h"
#include "WaylandKeySender.h"
#include "WaylandPasteClipboard.h"
#include "WaylandPasteDesktop.h"
#include "WaylandPasteSession.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace varnel;
using namespace varnel::test;

namespace {

WaylandCompositor* gCompositor = nullptr;

// A program as the compositor's user; this process's loop runs meanwhile
// (it may be the clipboard's owner).
QByteArray runClient(const std::vector<std::string>& argv, const QByteArray& input = QByteArray()) {
    const std::vector<std::string> full = gCompositor->clientArgv(argv);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const ChildProcess::Options o = gCompositor->clientOptions();
    for (const std::string& name : o.unset) env.remove(QString::fromStdString(name));
    for (const auto& [name, value] : o.env) env.insert(QString::fromStdString(name), QString::fromStdString(value));
    p.setProcessEnvironment(env);
    QStringList args;
    for (size_t i = 1; i < full.size(); ++i) args << QString::fromStdString(full[i]);
    p.start(QString::fromStdString(full[0]), args);
    if (!p.waitForStarted(5000)) return "<did not start>";
    p.write(input);
    p.closeWriteChannel();
    if (!pumpUntil([&p] { return p.state() == QProcess::NotRunning; })) return "<hangs>";
    return p.readAllStandardOutput();
}

QByteArray clipboardText() { return runClient({"wl-paste", "--no-newline"}); }

void setClipboard(const QByteArray& text) {
    // wl-copy serves the text from a child of its own.
    runClient({"wl-copy", "--", text.toStdString()});
    pumpUntil([&] { return clipboardText() == text; });
}

class RecordingHost : public PasteHost {
public:
    void stopActiveAppTracking() override {}
    void hideOverlay() override {}
    void restoreMainWindow() override {}
};

struct Target {
    Target() : program(*gCompositor, "wayland-target-" + std::to_string(++counter)) {}
    static inline int counter = 0;
    std::string text() const { return program.text(); }
    DesktopTarget program;
};

struct WaylandRig {
    WaylandRig()
        : session(WaylandPasteSession::open(QByteArray::fromStdString(gCompositor->socketPath()))),
          keys(*session, scheduler),
          clipboard(*session, scheduler),
          desktop(keys, scheduler),
          engine(scheduler, keys, clipboard, desktop, host, nullptr, false),
          replacer(engine, keys, desktop, scheduler) {}
    std::optional<PasteOutcome> paste(const PasteInput& input) {
        auto outcome = std::make_shared<std::optional<PasteOutcome>>();
        engine.finish(input, 0, WaylandPasteDesktop::kFocused, QString(), QString(),
                      [outcome](PasteOutcome o) { *outcome = o; });
        pumpUntil([outcome] { return outcome->has_value(); });
        settle();
        return *outcome;
    }
    bool settle() { return pumpUntil([this] { return !engine.queue().isBusy(); }); }
    std::optional<bool> replace(const QString& text) {
        auto answer = std::make_shared<std::optional<bool>>();
        replacer.replaceRecentPaste(text, [answer](bool ok) { *answer = ok; });
        pumpUntil([answer] { return answer->has_value(); });
        settle();
        return *answer;
    }

    MainLoopScheduler scheduler;
    std::unique_ptr<WaylandPasteSession> session;
    WaylandKeySender keys;
    WaylandPasteClipboard clipboard;
    WaylandPasteDesktop desktop;
    RecordingHost host;
    PasteEngine engine;
    RecentPasteReplacer replacer;
};

PasteInput input(const QString& text, const QString& method, const QString& clipboard = QStringLiteral("dont_modify")) {
    PasteInput in;
    in.text = text;
    in.method = method;
    in.clipboardHandling = clipboard;
    return in;
}

TEST(WaylandPasteDesktopTest, TheCompositorOffersWhatThePasteNeeds) {
    const auto session = WaylandPasteSession::open(QByteArray::fromStdString(gCompositor->socketPath()));
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->canPaste()) << session->missing().toStdString();
    EXPECT_FALSE(WaylandPasteSession::open("/nonexistent/wayland-0"));
}

// 150 different ideographs: two typed chunks, each with more characters
// than fit beside the keymap's usual ones.
const std::string kManyIdeographs = [] {
    QString out;
    for (char32_t c = 0x4E00; c < 0x4E00 + 150; ++c) out += QString::fromUcs4(&c, 1);
    return out.toStdString();
}();

// Each case in a new target, the first character included: a key racing a
// keymap the client has not taken yet is lost.
TEST(WaylandPasteDesktopTest, DictatedTextLandsExactlyAndTheClipboardFollowsItsHandling) {
    const struct {
        const char* text;
        const char* method;
        const char* handling;
        QByteArray clipboardAfter;
    } cases[] = {
        {"Hello there, Wayland.", "clipboard_ctrl_v", "dont_modify", "earlier"},
        {"Привет, мир! Съешь ещё этих мягких булок.", "clipboard_ctrl_v", "keep_in_clipboard",
         "Привет, мир! Съешь ещё этих мягких булок."},
        {"Ёлка «в лесу» — 100 % ok", "direct", "dont_modify", "earlier"},
        {"Ærø ½ ∑ naïve 東京", "direct", "dont_modify", "earlier"},
        // More new characters than one keymap holds beside the usual ones.
        {kManyIdeographs.c_str(), "direct", "dont_modify", "earlier"},
    };
    WaylandRig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Target target;
        setClipboard("earlier");
        EXPECT_EQ(rig.paste(input(QString::fromUtf8(c.text), QString::fromLatin1(c.method), QString::fromLatin1(c.handling))),
                  PasteOutcome::pasted);
        EXPECT_TRUE(pumpUntil([&] { return target.text() == c.text; })) << target.text();
        EXPECT_EQ(clipboardText(), c.clipboardAfter);
    }
}

// The program opens its keyboard at its first paste: the target takes the
// new keyboard's keymap just before the first keys.
TEST(WaylandPasteDesktopTest, TheFirstPasteOfANewKeyboardKeepsItsFirstCharacter) {
    for (const char* method : {"direct", "clipboard_ctrl_v"}) {
        SCOPED_TRACE(method);
        Target target;
        WaylandRig rig;
        EXPECT_EQ(rig.paste(input(QStringLiteral("Привет, Wayland"), QString::fromLatin1(method))), PasteOutcome::pasted);
        EXPECT_TRUE(pumpUntil([&] { return target.text() == "Привет, Wayland"; })) << target.text();
    }
}

TEST(WaylandPasteDesktopTest, PastesInARowLandInOrderAndTheReplacementRewritesTheLastOnce) {
    WaylandRig rig;
    Target target;
    setClipboard("S");
    PasteInput first = input(QStringLiteral("первый"), QStringLiteral("clipboard_ctrl_v"));
    first.appendSpace = true;
    rig.paste(first);
    PasteInput second = input(QStringLiteral("teh cat"), QStringLiteral("clipboard_ctrl_v"));
    second.appendSpace = true;
    rig.paste(second);
    ASSERT_TRUE(pumpUntil([&] { return target.text() == "первый teh cat "; })) << target.text();
    EXPECT_EQ(rig.replace(QStringLiteral("the cat ")), true);
    EXPECT_TRUE(pumpUntil([&] { return target.text() == "первый the cat "; })) << target.text();
    EXPECT_EQ(rig.replace(QStringLiteral("again")), false);
    EXPECT_EQ(target.text(), "первый the cat ");
    EXPECT_EQ(clipboardText(), QByteArray("S"));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--gtest_list_tests") {  // test discovery needs no compositor
            QCoreApplication app(argc, argv);
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    // A Russian layout on the seat: the virtual keyboard brings its own.
    WaylandCompositor compositor(WaylandCompositor::Options{"ru"});
    gCompositor = &compositor;
    int rc = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
