/*
 * Tests how LinuxPermissionsChannel and LinuxPaste turn the shell's answers into statuses, gaps
 * and plain booleans. installShell() registers a handler under the port's channel name, the port's
 * call travels through MethodChannel to it, and the test compares the result with the log. The
 * tables go through good values, values of the wrong type or spelling, and the ways a call can
 * fail; a failure must become a fallback value and not reach the caller as an exception. Handlers
 * are shared by name, so each installation replaces the one before, and the fixture removes them
 * at the end.
 */
#include "core/Async.h"
#include "platform/MethodChannel.h"
#include "platform/linux/LinuxPaste.h"
#include "platform/linux/LinuxPermissionsChannel.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// How the shell side answers one call.
struct Answer {
    // reply counts only for value. An invalid QVariant there stands for a null answer.
    enum Kind { value, platformError, thrown, noHandler, notImplemented } kind = value;
    QVariant reply;
};

// Replaces the channel's handler. The two pointers are optional and are used at each later call,
// so their targets must live until the last call made before the next installation.
void installShell(const QString& channel, const Answer& answer, QStringList* calls = nullptr,
                  QVariant* lastArgument = nullptr) {
    // Removing the handler is itself the case to test, so nothing is recorded in calls for this
    // kind.
    if (answer.kind == Answer::noHandler) {
        MethodChannel::setPlatformHandler(channel, nullptr);
        return;
    }
    // The answer is captured by copy, since callers often pass a temporary that is gone before the
    // call is delivered.
    MethodChannel::setPlatformHandler(channel, [answer, calls, lastArgument](const QString& method, const QVariant& args) {
        if (calls) *calls << method;
        if (lastArgument) *lastArgument = args;
        switch (answer.kind) {
        case Answer::platformError:
            return MethodChannel::error(QStringLiteral("NO_WINDOW"), QStringLiteral("Window не доступен"));
        case Answer::thrown:
            // Neither a PlatformException nor a MissingPluginException, so it takes the ports
            // through their branch for unexpected errors.
            return failedFuture<QVariant>(std::make_exception_ptr(std::runtime_error("shell gone")));
        case Answer::notImplemented:
            return MethodChannel::notImplemented();
        default:
            return readyFuture(answer.reply);
        }
    });
}

class PermissionProbesTest : public ::testing::Test {
protected:
    // Runs after the test body, when the lists its handlers point to are already gone. Clearing
    // both channels keeps those handlers from being called by a later test.
    ~PermissionProbesTest() override {
        MethodChannel::setPlatformHandler(QString::fromLatin1(LinuxPermissionsChannel::kChannelName), nullptr);
        MethodChannel::setPlatformHandler(QString::fromLatin1(LinuxPaste::kChannelName), nullptr);
    }
    LogCapture logs;
};

TEST_F(PermissionProbesTest, PermissionsChannelAnswersBecomeStatusesAndEveryFailureUnknown) {
    struct Row {
        const char* name;
        Answer answer;
        PermissionStatus status;
        QStringList lines;
    };
    const QString m = QStringLiteral("[permissions/linux] checkAccessibility");
    // Names must match exactly, capitals included: "Granted" gives unknown and two lines, the
    // parser's complaint and the result. The proper answer "unknown" gives the same status with
    // one line, so only the log tells them apart. A null answer is shown as raw=null without a
    // complaint, whereas an empty text is complained about. A bool fails before parsing and leaves
    // no result line.
    const Row rows[] = {
        {"granted", {Answer::value, QStringLiteral("granted")}, PermissionStatus::granted,
         {m + QStringLiteral(" → PermissionStatus.granted (raw=granted)")}},
        {"denied", {Answer::value, QStringLiteral("denied")}, PermissionStatus::denied,
         {m + QStringLiteral(" → PermissionStatus.denied (raw=denied)")}},
        {"notDetermined", {Answer::value, QStringLiteral("notDetermined")}, PermissionStatus::notDetermined,
         {m + QStringLiteral(" → PermissionStatus.notDetermined (raw=notDetermined)")}},
        {"unknown", {Answer::value, QStringLiteral("unknown")}, PermissionStatus::unknown,
         {m + QStringLiteral(" → PermissionStatus.unknown (raw=unknown)")}},
        {"a capital G", {Answer::value, QStringLiteral("Granted")}, PermissionStatus::unknown,
         {QStringLiteral("[permissions/linux] _parseStatus: unexpected raw value \"Granted\""),
          m + QStringLiteral(" → PermissionStatus.unknown (raw=Granted)")}},
        {"an empty text", {Answer::value, QStringLiteral("")}, PermissionStatus::unknown,
         {QStringLiteral("[permissions/linux] _parseStatus: unexpected raw value \"\""),
          m + QStringLiteral(" → PermissionStatus.unknown (raw=)")}},
        {"all capitals", {Answer::value, QStringLiteral("GRANTED")}, PermissionStatus::unknown,
         {QStringLiteral("[permissions/linux] _parseStatus: unexpected raw value \"GRANTED\""),
          m + QStringLiteral(" → PermissionStatus.unknown (raw=GRANTED)")}},
        {"no answer", {Answer::value, QVariant()}, PermissionStatus::unknown,
         {m + QStringLiteral(" → PermissionStatus.unknown (raw=null)")}},
        {"not a String", {Answer::value, QVariant(true)}, PermissionStatus::unknown,
         {m + QStringLiteral(": unexpected error: expected a String, got bool")}},
        {"shell error", {Answer::platformError, {}}, PermissionStatus::unknown,
         {m + QStringLiteral(" failed: NO_WINDOW Window не доступен")}},
        {"no handler", {Answer::noHandler, {}}, PermissionStatus::unknown, {}},
        {"not implemented", {Answer::notImplemented, {}}, PermissionStatus::unknown, {}},
        {"other failure", {Answer::thrown, {}}, PermissionStatus::unknown,
         {m + QStringLiteral(": unexpected error: shell gone")}},
    };
    LinuxPermissionsChannel port;
    const QString channel = QString::fromLatin1(LinuxPermissionsChannel::kChannelName);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The port is kept across the rows and only the shell changes, so each answer must depend
        // on the current call alone.
        installShell(channel, r.answer);
        logs.clear();
        EXPECT_EQ(awaitFuture(port.checkAccessibility(), 5000), r.status);
        // Both kinds reach the port as MissingPluginException. Its full text follows the prefix,
        // so only the beginning is compared and the rows leave lines empty.
        if (r.answer.kind == Answer::noHandler || r.answer.kind == Answer::notImplemented) {
            ASSERT_EQ(logs.lines.size(), 1) << logs.text().toStdString();
            EXPECT_TRUE(logs.lines[0].startsWith(m + QStringLiteral(": native handler not registered: MissingPluginException(")))
                << logs.lines[0].toStdString();
        } else {
            // Compares the whole list, so an extra line fails the row as well as a missing one.
            EXPECT_EQ(logs.lines, r.lines);
        }
    }
}

TEST_F(PermissionProbesTest, GapAnswersFollowTheSameRulesAndEveryFailureIsNone) {
    struct Row {
        const char* name;
        Answer answer;
        PermissionGap gap;
        QString line;  // empty: only the method's own line
    };
    // none is both a proper answer and the fallback, so for a refused value the log line is the
    // only sign that something was wrong. The number 3 is reported as qlonglong, because the
    // channel turns integers into 64-bit ones on the way.
    const Row rows[] = {
        {"a gap name", {Answer::value, QStringLiteral("notInInputGroup")}, PermissionGap::notInInputGroup, {}},
        {"none", {Answer::value, QStringLiteral("none")}, PermissionGap::none, {}},
        {"an empty text", {Answer::value, QStringLiteral("")}, PermissionGap::none,
         QStringLiteral("[permissions/linux] _parseGap: unexpected raw value \"\"")},
        {"another case", {Answer::value, QStringLiteral("NoXTest")}, PermissionGap::none,
         QStringLiteral("[permissions/linux] _parseGap: unexpected raw value \"NoXTest\"")},
        {"not a String", {Answer::value, QVariant(3)}, PermissionGap::none,
         QStringLiteral("[permissions/linux] explainAccessibility: unexpected error: expected a String, got qlonglong")},
        {"shell error", {Answer::platformError, {}}, PermissionGap::none,
         QStringLiteral("[permissions/linux] explainAccessibility failed: NO_WINDOW Window не доступен")},
        {"no handler", {Answer::noHandler, {}}, PermissionGap::none, {}},
    };
    LinuxPermissionsChannel port;
    const QString channel = QString::fromLatin1(LinuxPermissionsChannel::kChannelName);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        installShell(channel, r.answer);
        logs.clear();
        EXPECT_EQ(awaitFuture(port.explainAccessibility(), 5000), r.gap);
        // Looks for the line among the others. Rows without a line check only the gap.
        if (!r.line.isEmpty()) {
            EXPECT_TRUE(logs.hasLine(r.line)) << logs.text().toStdString();
        }
    }
    QStringList calls;
    // From here calls are recorded, to show that the microphone question uses a method name of its
    // own.
    installShell(channel, {Answer::value, QStringLiteral("noCaptureDevice")}, &calls);
    EXPECT_EQ(awaitFuture(port.explainMicrophone(), 5000), PermissionGap::noCaptureDevice);
    EXPECT_EQ(calls, QStringList{QStringLiteral("explainMicrophone")});
    // The settings request answers what the shell says, false for anything but true.
    installShell(channel, {Answer::value, true});
    EXPECT_TRUE(awaitFuture(port.openSettingsMicrophone(), 5000));
    // The text "true" must not pass. QVariant::toBool() would turn it into true, so the type has
    // to be checked before the value.
    installShell(channel, {Answer::value, QStringLiteral("true")});
    EXPECT_FALSE(awaitFuture(port.openSettingsMicrophone(), 5000));
    // A missing handler also gives false here instead of an exception.
    installShell(channel, {Answer::noHandler, {}});
    EXPECT_FALSE(awaitFuture(port.openSettingsMicrophone(), 5000));
}

TEST_F(PermissionProbesTest, EveryStatusOperationAsksItsOwnMethod) {
    QStringList calls;
    const QString channel = QString::fromLatin1(LinuxPermissionsChannel::kChannelName);
    // The same answer for each method, so the results alone couldn't show a mixed-up method name;
    // the recorded calls do.
    installShell(channel, {Answer::value, QStringLiteral("denied")}, &calls);
    LinuxPermissionsChannel port;
    EXPECT_EQ(awaitFuture(port.checkMicrophone(), 5000), PermissionStatus::denied);
    EXPECT_EQ(awaitFuture(port.requestMicrophone(), 5000), PermissionStatus::denied);
    EXPECT_EQ(awaitFuture(port.requestAccessibility(), 5000), PermissionStatus::denied);
    // "denied" is no bool, but the result doesn't matter here, only that the right method was
    // asked.
    awaitFuture(port.openSettingsMicrophone(), 5000);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("checkMicrophone"), QStringLiteral("requestMicrophone"),
                                  QStringLiteral("requestAccessibility"), QStringLiteral("openSettingsMicrophone")}));
    // This shell gets no list, so calls stays as it was compared above.
    installShell(channel, {Answer::platformError, {}});
    logs.clear();
    awaitFuture(port.openSettingsAccessibility(), 5000);  // a failed open is printed, not thrown
    EXPECT_EQ(logs.lines, QStringList{QStringLiteral(
                              "[permissions/linux] openSettingsAccessibility failed: NO_WINDOW Window не доступен")});
}

TEST_F(PermissionProbesTest, PasteAccessibilityCheckAndSettingsShortcut) {
    struct Row {
        const char* name;
        Answer answer;
        PastePermissionStatus status;
        bool opened;
        QString checkLine;  // empty: no line
        QString openLine;
    };
    // Each answer is given to both operations. Only a true bool counts as opened; false and null
    // both give false there, but the check keeps them apart as denied and unknown. Neither false
    // nor null is treated as an error, so these rows expect no log line.
    const Row rows[] = {
        {"trusted", {Answer::value, true}, PastePermissionStatus::granted, true, {}, {}},
        {"not trusted", {Answer::value, false}, PastePermissionStatus::denied, false, {}, {}},
        {"no value", {Answer::value, QVariant()}, PastePermissionStatus::unknown, false, {}, {}},
        {"not a bool", {Answer::value, QStringLiteral("yes")}, PastePermissionStatus::unknown, false,
         QStringLiteral("[LinuxPaste] checkAccessibilityPermission unexpected: expected a bool, got QString"),
         QStringLiteral("[LinuxPaste] openAccessibilitySettings unexpected: expected a bool, got QString")},
        {"shell error", {Answer::platformError, {}}, PastePermissionStatus::unknown, false,
         QStringLiteral("[LinuxPaste] checkAccessibilityPermission PlatformException: PlatformException(NO_WINDOW, "
                        "Window не доступен)"),
         QStringLiteral("[LinuxPaste] openAccessibilitySettings error: PlatformException(NO_WINDOW, Window не доступен)")},
        {"no handler", {Answer::noHandler, {}}, PastePermissionStatus::unknown, false,
         QStringLiteral("[LinuxPaste] MissingPluginException (тестовая среда?): MissingPluginException("),
         QStringLiteral("[LinuxPaste] openAccessibilitySettings MissingPlugin: MissingPluginException(")},
        {"other failure", {Answer::thrown, {}}, PastePermissionStatus::unknown, false,
         QStringLiteral("[LinuxPaste] checkAccessibilityPermission unexpected: shell gone"),
         QStringLiteral("[LinuxPaste] openAccessibilitySettings unexpected: shell gone")},
    };
    LinuxPaste paste;
    const QString channel = QString::fromLatin1(LinuxPaste::kChannelName);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new list for each row, installed with the handler that points to it, so both calls
        // below write to a live object.
        QStringList calls;
        installShell(channel, r.answer, &calls);
        logs.clear();
        EXPECT_EQ(awaitFuture(paste.checkAccessibilityPermission(), 5000), r.status);
        EXPECT_EQ(awaitFuture(paste.openAccessibilitySettings(), 5000), r.opened);
        // Without a handler nothing can record the calls, so the list would be empty.
        if (r.answer.kind != Answer::noHandler) {
            EXPECT_EQ(calls, (QStringList{QStringLiteral("checkAccessibilityPermission"),
                                          QStringLiteral("openAccessibilitySettings")}));
        }
        // An empty checkLine means that both operations are silent, so openLine isn't looked at.
        if (r.checkLine.isEmpty()) {
            EXPECT_TRUE(logs.lines.isEmpty()) << logs.text().toStdString();
            continue;
        }
        // One line from each operation, in the order of the calls above. They are compared by
        // their beginnings because the text of a MissingPluginException goes on after the prefix.
        ASSERT_EQ(logs.lines.size(), 2) << logs.text().toStdString();
        EXPECT_TRUE(logs.lines[0].startsWith(r.checkLine)) << logs.lines[0].toStdString();
        EXPECT_TRUE(logs.lines[1].startsWith(r.openLine)) << logs.lines[1].toStdString();
    }
}

TEST_F(PermissionProbesTest, PastePortOffersTheShellsMethodsAndNoTypingTool) {
    LinuxPaste paste;
    const PasteCapabilities c = paste.capabilities();
    // Compared as a list, so the order of the methods matters too.
    EXPECT_EQ(c.methods, (QList<PasteMethod>{PasteMethod::clipboardCtrlV, PasteMethod::direct, PasteMethod::externalScript,
                                             PasteMethod::none, PasteMethod::shiftInsert, PasteMethod::ctrlShiftV}));
    EXPECT_TRUE(c.typingTools.isEmpty());
    EXPECT_TRUE(paste.isSupported());

    QStringList calls;
    QVariant argument;
    const QString channel = QString::fromLatin1(LinuxPaste::kChannelName);
    // A null answer is enough for paste() to report success; what counts is that the call didn't
    // fail.
    installShell(channel, {Answer::value, QVariant()}, &calls, &argument);
    const QVariantMap options{{QStringLiteral("method"), QStringLiteral("shift_insert")},
                              {QStringLiteral("pasteDelayMs"), 60}};
    EXPECT_TRUE(awaitFuture(paste.paste(QStringLiteral("Привет"), options), 5000));
    EXPECT_EQ(calls, QStringList{QStringLiteral("finishRecordingAndPaste")});
    // Text and options arrive in one flat map: "text" is added beside the caller's "method" and
    // "pasteDelayMs", whose values must come through unchanged.
    const QVariantMap sent = argument.toMap();
    EXPECT_EQ(sent.value(QStringLiteral("text")).toString(), QStringLiteral("Привет"));
    EXPECT_EQ(sent.value(QStringLiteral("method")).toString(), QStringLiteral("shift_insert"));
    EXPECT_EQ(sent.value(QStringLiteral("pasteDelayMs")).toInt(), 60);

    // The error answer turns into false and isn't thrown at the caller, even with an empty options
    // map.
    installShell(channel, {Answer::platformError, {}});
    EXPECT_FALSE(awaitFuture(paste.paste(QStringLiteral("x"), {}), 5000));
}

}  // namespace
