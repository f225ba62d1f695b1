// The text output options chosen as a user chooses them in the real
// program, each followed by a dictation into the target without a restart:
// the settings opened from the home's dock, the advanced tab's paste method
// and typing speed, the general page's auto-submit key, all by clicks and
// keys on the private desktop. The screen is read from screenshots; the
// pictures are kept in build/artifacts/screens/e2e-output-*.png.
#include "E2eCase.h"
#include "ScreenBands.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <string>
#include <vector>

using namespace varnel;
using namespace varnel::e2e;
using varnel::test::DesktopTarget;

namespace {

// The Qt key of Return and the press the target logs for Ctrl+Shift+V.
const char* const kReturnPress = "key=0x1000004 mods=-";
const char* const kCtrlShiftVPress = "key=0x56 mods=ctrl,shift";

class TextOutput : public E2eCase {
protected:
    QImage screenshot(const QString& name) {
        session->idle(700);  // past the pane's scroll and the rows' redraw
        const QImage shot = session->screenshot(QStringLiteral("e2e-output-") + name);
        EXPECT_FALSE(shot.isNull()) << name.toStdString();
        return shot;
    }
    int xdotool(const std::vector<std::string>& args) { return session->desktop().xdotool(args); }
    // Mouse wheel steps down over the point.
    void wheelDown(const QPoint& at, int steps) {
        ASSERT_EQ(xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())}), 0);
        ASSERT_EQ(xdotool({"click", "--repeat", std::to_string(steps), "--delay", "30", "5"}), 0);
    }
    void activateMainWindow() {
        ASSERT_EQ(xdotool({"windowactivate", "--sync", windowId.toStdString()}), 0);
        session->idle(400);
    }

    // The sidebar's entry titles (the light text right of the icons; the
    // group titles are dimmer), top to bottom.
    QList<QPair<int, int>> sidebarEntries(const QImage& shot) const {
        const QRect titles(window.x() + 56, window.y() + 60, 200, window.height() - 80);
        return textBands(shot, titles, [](const QColor& c) { return c.lightness() > 120; });
    }
    // Clicks the sidebar entry `fromBottom` places above the last one (the
    // sidebar scrolled to its end: the last is "Advanced").
    void clickSidebarEntry(int fromBottom, const QString& shot) {
        wheelDown({window.x() + 140, window.y() + window.height() / 2}, 10);
        const QImage picture = screenshot(shot);
        const QList<QPair<int, int>> entries = sidebarEntries(picture);
        ASSERT_GT(entries.size(), fromBottom) << describeBands(entries).toStdString();
        ASSERT_TRUE(session->clickAt({window.x() + 96, bandMiddle(entries[entries.size() - 1 - fromBottom])}));
    }

    // The settings pane: centred right of the expanded sidebar, at most
    // 760 px wide.
    QRect pane() const {
        const int left = window.x() + 286;
        const int width = std::min(760, window.right() - left);
        return {left + (window.right() - left - width) / 2, window.y(), width, window.height()};
    }
    // The values the pane's dropdowns show, top to bottom: white text at
    // 7 to 20 px tall (glyphs, not a slider's track or a knob) where a dropdown's
    // value starts, left of the switches' knobs.
    QList<QPair<int, int>> dropdownValues(const QImage& shot) const {
        const QRect column(pane().right() - 240, window.y() + 120, 110, window.height() - 130);
        QList<QPair<int, int>> values;
        for (const auto& band : whiteTextBands(shot, column)) {
            const int height = band.second - band.first + 1;
            if (height >= 7 && height <= 20) values.append(band);
        }
        return values;
    }
    // Opens the dropdown whose value shows in `band` and moves `steps`
    // items down (up when negative) in its list, then takes the item.
    void choose(const QPair<int, int>& band, int steps, const QString& shot) {
        ASSERT_TRUE(session->clickAt({pane().right() - 200, bandMiddle(band)}));
        session->idle(500);
        screenshot(shot);
        std::vector<std::string> keys{"key", "--delay", "60"};
        for (int i = 0; i < std::abs(steps); ++i) keys.push_back(steps > 0 ? "Down" : "Up");
        keys.push_back("Return");
        ASSERT_EQ(xdotool(keys), 0);
    }
    // Waits until preferences.json holds the value under the key.
    bool waitForStored(const QString& key, const QJsonValue& value) {
        const bool stored = session->waitUntil([&] { return session->storedPreferences().value(key) == value; }, 10000);
        EXPECT_TRUE(stored) << key.toStdString() << " in " << QJsonDocument(session->storedPreferences()).toJson().toStdString();
        return stored;
    }

    // The newest history row's text, once the dictation since `from` is saved.
    QString savedText(qsizetype from) {
        EXPECT_GE(session->waitForLine(QStringLiteral("[db] Сохранено id="), from, 60000), 0) << session->console().mid(from).toStdString();
        QString error;
        const QJsonArray rows = session->historyRows(&error);
        EXPECT_FALSE(rows.isEmpty()) << error.toStdString();
        return rows.isEmpty() ? QString() : rows.last().toObject().value(QStringLiteral("text")).toString();
    }
    std::vector<DesktopTarget::PressedKey> pressesSince(size_t mark) const { return session->target()->keyPresses(mark); }
    size_t targetMark() const { return session->target()->lines().size(); }

    // The sentence dictated over the target; the saved record's text once
    // the target's text is what it was with that text and `after` added
    // ("" with the failure recorded). `mark` gets the target's log line
    // before the press.
    QString dictateSaved(const QString& name, const QString& sentence, const QString& after, size_t* mark) {
        const QString wav = session->renderSpeech(name, sentence);
        EXPECT_FALSE(wav.isEmpty());
        *mark = targetMark();
        qsizetype from = -1;
        const std::optional<QString> before = dictateWavOverTarget(wav, 90000, QString(), &from);
        if (wav.isEmpty() || !before) return {};
        const QString saved = savedText(from);
        EXPECT_FALSE(saved.trimmed().isEmpty());
        EXPECT_TRUE(session->waitUntil([&] { return session->targetText() == *before + saved + after; }, 60000))
            << session->targetText().toStdString() << " vs " << saved.toStdString();
        return saved;
    }

    QRect window;
    QString windowId;
};

TEST_F(TextOutput, TheChosenMethodSpeedAndSubmitKeyReachTheTargetWithoutARestart) {
    const QStringList sentences = E2eSession::referenceSentences();
    ASSERT_GE(sentences.size(), 3);
    openSettingsFromHome(&window, &windowId);
    if (HasFatalFailure()) return;

    // The advanced tab, scrolled to its text output block.
    qsizetype at = session->consoleSize();
    clickSidebarEntry(0, QStringLiteral("sidebar"));
    if (HasFatalFailure()) return;
    ASSERT_GE(session->waitForLine(QStringLiteral("[ui-settings] advanced pane selected"), at, 10000), 0)
        << session->console().mid(at).toStdString();
    wheelDown(pane().center(), 40);
    QImage shot = screenshot(QStringLiteral("advanced"));
    QList<QPair<int, int>> values = dropdownValues(shot);
    // The method, then the clipboard handling.
    ASSERT_EQ(values.size(), 2) << describeBands(values).toStdString();

    // "Direct typing" (second in the list), then "Typewriter" (third).
    choose(values[0], 1, QStringLiteral("method-open"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForStored(QStringLiteral("paste.method"), QStringLiteral("direct")));
    shot = screenshot(QStringLiteral("direct"));
    values = dropdownValues(shot);
    ASSERT_EQ(values.size(), 2) << "the method, then the typing speed: " << describeBands(values).toStdString();
    choose(values[1], 2, QStringLiteral("speed-open"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForStored(QStringLiteral("paste.direct_type_delay_ms"), 40));
    shot = screenshot(QStringLiteral("typewriter"));

    // A sentence typed one character per 40 ms.
    {
        SCOPED_TRACE("typewriter");
        size_t mark = 0;
        const QString saved = dictateSaved(QStringLiteral("typewriter"), sentences[0], QString(), &mark);
        ASSERT_FALSE(saved.isEmpty());
        std::string typed;
        long long last = 0;
        int characters = 0;
        for (const DesktopTarget::PressedKey& press : pressesSince(mark)) {
            if (press.text.empty()) continue;
            if (characters > 0) {
                EXPECT_GE(press.serverMs - last, 40) << "before character " << characters << " of \"" << saved.toStdString() << "\"";
            }
            last = press.serverMs;
            typed += press.text;
            ++characters;
        }
        EXPECT_EQ(QString::fromStdString(typed), saved);
    }

    // Ctrl+Shift+V: two items further down.
    activateMainWindow();
    if (HasFatalFailure()) return;
    shot = screenshot(QStringLiteral("before-ctrl-shift-v"));
    values = dropdownValues(shot);
    ASSERT_EQ(values.size(), 2) << describeBands(values).toStdString();
    choose(values[0], 2, QStringLiteral("method-open-again"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForStored(QStringLiteral("paste.method"), QStringLiteral("ctrl_shift_v")));
    screenshot(QStringLiteral("ctrl-shift-v"));
    {
        SCOPED_TRACE("ctrl+shift+v");
        const QString wav = session->renderSpeech(QStringLiteral("ctrl-shift-v"), sentences[1]);
        ASSERT_FALSE(wav.isEmpty());
        const size_t mark = targetMark();
        const QString before = session->targetText();
        const qsizetype from = speakWavOverTarget(wav);
        ASSERT_GE(from, 0);
        // The field never asks for the clipboard: the program says so, and
        // the text stays there for the user.
        ASSERT_GE(session->waitForLine(QStringLiteral("[overlay] channel: finishRecordingAndPaste → on_clipboard (не вставлено)"),
                                       from, 90000),
                  0)
            << session->console().mid(from).toStdString();
        EXPECT_LT(session->findLine(kE2ePasteSent, from), 0);
        auto pasteKeys = [&] {
            int n = 0;
            for (const DesktopTarget::PressedKey& press : pressesSince(mark)) n += press.key == kCtrlShiftVPress;
            return n;
        };
        EXPECT_TRUE(session->waitUntil([&] { return pasteKeys() > 0; }, 20000));
        session->idle(500);
        EXPECT_EQ(pasteKeys(), 1);
        // Nothing typed besides.
        for (const DesktopTarget::PressedKey& press : pressesSince(mark)) {
            if (press.key != kCtrlShiftVPress) {
                EXPECT_TRUE(press.text.empty()) << press.key;
            }
        }
        // The target's field binds nothing to the key.
        EXPECT_EQ(session->targetText(), before);
        const QString saved = savedText(from);
        EXPECT_FALSE(saved.trimmed().isEmpty());
        EXPECT_EQ(session->clipboard().trimmed(), saved.trimmed());
    }

    // Back to direct typing, and Enter after the text from the general
    // page's "Hotkeys and output" section (nine entries above "Advanced").
    activateMainWindow();
    if (HasFatalFailure()) return;
    shot = screenshot(QStringLiteral("before-direct-again"));
    values = dropdownValues(shot);
    ASSERT_EQ(values.size(), 2) << describeBands(values).toStdString();
    choose(values[0], -2, QStringLiteral("method-open-third"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForStored(QStringLiteral("paste.method"), QStringLiteral("direct")));
    clickSidebarEntry(9, QStringLiteral("sidebar-hotkeys"));
    if (HasFatalFailure()) return;
    shot = screenshot(QStringLiteral("hotkeys"));
    // The section's first dropdown.
    values = dropdownValues(shot);
    ASSERT_FALSE(values.isEmpty());
    choose(values[0], 1, QStringLiteral("submit-open"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForStored(QStringLiteral("paste.auto_submit_key"), QStringLiteral("enter")));
    screenshot(QStringLiteral("enter"));
    {
        SCOPED_TRACE("enter");
        size_t mark = 0;
        const QString saved = dictateSaved(QStringLiteral("enter"), sentences[2], QStringLiteral("\n"), &mark);
        ASSERT_FALSE(saved.isEmpty());
        const std::vector<DesktopTarget::PressedKey> presses = pressesSince(mark);
        ASSERT_FALSE(presses.empty());
        EXPECT_EQ(presses.back().key, kReturnPress);
        std::string typed;
        for (size_t i = 0; i + 1 < presses.size(); ++i) typed += presses[i].text;
        EXPECT_EQ(QString::fromStdString(typed), saved) << "the text, then one Return";
    }
    EXPECT_EQ(session->terminateProgram(), 0);
}

}  // namespace
